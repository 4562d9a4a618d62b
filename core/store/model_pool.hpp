#pragma once
// Storage for the store's models. Every change copies the whole model; copied
// over a model of the same shape, the copy reuses the storage of each string
// and list instead of allocating it anew, and the model it replaces is not
// freed string by string either. The pool keeps one such spare: the model a
// change replaced, once its last reader has let go of it.

#include <memory>
#include <mutex>

#include "core/model/model.hpp"

namespace qh {

class ModelPool {
  public:
    // The pool is shared with the models it hands out, which may outlive
    // their store.
    static std::shared_ptr<ModelPool> create();

    // A modifiable copy of `model`, made in the spare's storage when there is one.
    std::unique_ptr<Model> copyOf(const Model& model);

    // Takes back a copy that was not shared (its change failed), as the spare.
    void keep(std::unique_ptr<Model> model);

    // `model` as a read-only shared model. When its last holder lets go of
    // it, it becomes the spare (unless there already is one).
    static std::shared_ptr<const Model> share(const std::shared_ptr<ModelPool>& pool,
                                              std::unique_ptr<Model> model);

    ModelPool(const ModelPool&) = delete;
    ModelPool& operator=(const ModelPool&) = delete;
    ~ModelPool() = default;

  private:
    ModelPool() = default;

    std::mutex mu_;
    std::unique_ptr<Model> spare_;
};

} // namespace qh
