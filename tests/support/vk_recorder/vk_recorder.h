#pragma once

// Logs chosen vkCmd* calls of the default dispatcher as text, then forwards
// them to the driver or, on request, drops them (for commands the test device
// lacks while the code under test is told it has them).
//
//   ks::test::VkRecorder rec{{"vkCmdSetDepthTestEnable", "vkCmdPipelineBarrier2"}};
//   rec.Drop("vkCmdSetDepthBounds");
//   ... record ...
//   EXPECT_THAT(rec.Take(), ElementsAre("vkCmdSetDepthTestEnable(1)"));
//
// A line is the command's name and its arguments after the command buffer:
// integers and enums as decimal numbers, floats as fmt prints them, the
// rendering and dependency records by their fields, debug labels by their
// quoted name and colour (see vk_recorder.cpp), buffers by handle ("null"
// for none), vertex-buffer, vertex-input and buffer-copy arrays element by element, other
// pointers as "*". One recorder at a time; entries come back when it is
// destroyed. A command the device does not provide is always dropped.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ks::test {

class VkRecorder {
public:
    explicit VkRecorder(std::initializer_list<const char*> commands);
    ~VkRecorder();
    VkRecorder(const VkRecorder&) = delete;
    VkRecorder& operator=(const VkRecorder&) = delete;

    /// Keeps logging the command but no longer forwards it.
    void Drop(std::string_view command);
    /// The lines logged since the last Take.
    std::vector<std::string> Take();
};

} // namespace ks::test
