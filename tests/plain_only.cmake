# Test programs that the sanitized builds leave out, each with its reason.
# Only programs that drive lavapipe or the X server through code that other
# programs already run under the sanitizers belong here: every program that
# feeds our code outside input, manages memory or runs threads against each
# other stays in the sanitized stages.
set(KS_PLAIN_ONLY_TESTS)
