#pragma once
// Joins the module and AppContent calls to the registry's resolver chain and
// provides the PlayGo queries to the import routes (once, at start-up).
void runtime_content_install();
