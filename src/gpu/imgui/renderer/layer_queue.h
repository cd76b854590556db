// The overlay's layers: the list drawn each frame (present thread only) and
// the FIFO of registrations and removals that any thread appends to, applied
// at the start of the next frame.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "gpu/imgui/renderer/imgui_layer.h"

namespace ImGui::Overlay {

class LayerQueue {
public:
    /// Any thread.
    void Add(Layer* layer);
    void Remove(Layer* layer);
    /// Any thread: removes the layer and hands it over; it is destroyed once
    /// the list has dropped it (no Draw of it can run any more).
    void Retire(std::unique_ptr<Layer> layer);

    /// Present thread: applies the pending changes in order (an add appends,
    /// a remove drops every entry of that layer), then destroys the retired
    /// layers it dropped. Whether there was any change.
    bool ApplyPendingChanges();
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

    LayerQueue() = default;
    LayerQueue(const LayerQueue&) = delete;
    LayerQueue& operator=(const LayerQueue&) = delete;
    ~LayerQueue();

private:
    struct Change {
        bool add = false;
        Layer* layer = nullptr;
        std::unique_ptr<Layer> owned; ///< a retired layer
    };
    std::vector<Layer*> layers;
    std::mutex change_mutex;
    std::deque<Change> changes;
};

/// The process-wide queue behind ImGui::Layer::AddLayer and RemoveLayer.
LayerQueue& Layers();

} // namespace ImGui::Overlay
