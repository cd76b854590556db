#version 450
// The clear colour from push constants, as the title's from user data.
layout(push_constant) uniform Colour { vec4 colour; } clear;
layout(location = 0) out vec4 target;
void main() {
    target = clear.colour;
}
