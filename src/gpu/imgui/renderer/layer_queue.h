// The overlay's layers: the list drawn each frame (present thread only) and
// the FIFO of registrations and removals that any thread appends to, applied
// at the start of the next frame.
#pragma once

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "gpu/imgui/renderer/imgui_layer.h"

namespace ImGui::Overlay {

class LayerQueue {
public:
    /// Any thread.
    void Add(Layer* layer);
    void Remove(Layer* layer);

    /// Present thread: applies the pending changes in order (an add appends,
    /// a remove drops every entry of that layer).
    void ApplyPendingChanges();
    /// Present thread: Draw of every listed layer, in list order.
    void DrawAll();
    /// Present thread: a listed layer that wants to keep drawing, or at least
    /// two pending changes.
    bool MustKeepDrawing();

    /// The listed layers (present thread).
    const std::vector<Layer*>& Layers() const {
        return layers;
    }
    std::size_t PendingChanges();

private:
    std::vector<Layer*> layers;
    std::mutex change_mutex;
    std::deque<std::pair<bool, Layer*>> changes;
};

/// The process-wide queue behind ImGui::Layer::AddLayer and RemoveLayer.
LayerQueue& Layers();

} // namespace ImGui::Overlay
