#pragma once
// Stand-ins for the GPU library's text input and import table: the window
// exists when `window_open` is set; polls answer from `poll_script` in turn
// (then "still editing"), copying `window_text`.

#include <string>
#include <vector>

namespace fake_gpu {

extern bool window_open;
extern std::vector<int> poll_script;
extern std::string window_text;
extern std::string begun_text, begun_title;
extern int begin_calls;
// The only import the fake table answers, and what it answers with.
extern const char* online_function_key;
void online_function();

void reset();

}  // namespace fake_gpu
