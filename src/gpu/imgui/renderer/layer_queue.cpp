#include "gpu/imgui/renderer/layer_queue.h"

#include <algorithm>

namespace ImGui::Overlay {

void LayerQueue::Add(Layer* layer) {
    std::scoped_lock lock{change_mutex};
    changes.push_back({true, layer, nullptr});
}

void LayerQueue::Remove(Layer* layer) {
    std::scoped_lock lock{change_mutex};
    changes.push_back({false, layer, nullptr});
}

void LayerQueue::Retire(std::unique_ptr<Layer> layer) {
    std::scoped_lock lock{change_mutex};
    Layer* raw = layer.get();
    changes.push_back({false, raw, std::move(layer)});
}

bool LayerQueue::ApplyPendingChanges() {
    std::vector<std::unique_ptr<Layer>> retired;
    bool applied = false;
    {
        std::scoped_lock lock{change_mutex};
        applied = !changes.empty();
        while (!changes.empty()) {
            Change change = std::move(changes.front());
            changes.pop_front();
            if (change.add) {
                layers.push_back(change.layer);
            } else {
                std::erase(layers, change.layer);
            }
            if (change.owned) {
                retired.push_back(std::move(change.owned));
            }
        }
    }
    // Destroyed outside the lock: a destructor may register or remove layers.
    retired.clear();
    return applied;
}

LayerQueue::~LayerQueue() = default;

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
    // A pending change (a pop-up arriving or leaving) is drawn even while the
    // game does not flip.
    return PendingChanges() != 0;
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
