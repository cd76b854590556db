// ImGui::Layer: something the overlay draws over every presented frame (the
// trophy pop-up is one). Layers register and unregister from any thread,
// also from inside their own Draw; the change shows from the next frame on.
// The overlay only holds the pointer: the registrant owns the layer and
// keeps it alive until a frame after its RemoveLayer.
#pragma once

namespace ImGui {

class Layer {
public:
    virtual ~Layer() = default;

    /// Draws the layer's windows; present thread, inside the overlay frame.
    virtual void Draw() = 0;
    /// Whether the presenter should keep presenting while the game does not
    /// flip, so that this layer keeps moving.
    virtual bool ShouldKeepDrawing() {
        return true;
    }

    static void AddLayer(Layer* layer);
    static void RemoveLayer(Layer* layer);
};

} // namespace ImGui
