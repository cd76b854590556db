#include "gpu/imgui/renderer/layer_queue.h"

#include <algorithm>

namespace ImGui::Overlay {

void LayerQueue::Add(Layer* layer) {
    std::scoped_lock lock{change_mutex};
    changes.emplace_back(true, layer);
}

void LayerQueue::Remove(Layer* layer) {
    std::scoped_lock lock{change_mutex};
    changes.emplace_back(false, layer);
}

void LayerQueue::ApplyPendingChanges() {
    std::scoped_lock lock{change_mutex};
    while (!changes.empty()) {
        const auto [add, layer] = changes.front();
        changes.pop_front();
        if (add) {
            layers.push_back(layer);
        } else {
            std::erase(layers, layer);
        }
    }
}

void LayerQueue::DrawAll() {
    // By index: a Draw may register or remove layers, which only queues a
    // change, but the list itself is never touched while it is walked.
    for (std::size_t i = 0; i < layers.size(); ++i) {
        layers[i]->Draw();
    }
}

bool LayerQueue::MustKeepDrawing() {
    for (Layer* layer : layers) {
        if (layer->ShouldKeepDrawing()) {
            return true;
        }
    }
    return PendingChanges() >= 2;
}

std::size_t LayerQueue::PendingChanges() {
    std::scoped_lock lock{change_mutex};
    return changes.size();
}

LayerQueue& Layers() {
    static LayerQueue queue;
    return queue;
}

} // namespace ImGui::Overlay

namespace ImGui {

void Layer::AddLayer(Layer* layer) {
    Overlay::Layers().Add(layer);
}

void Layer::RemoveLayer(Layer* layer) {
    Overlay::Layers().Remove(layer);
}

} // namespace ImGui
