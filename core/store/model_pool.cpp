/*
 * Recycles the storage of one replaced model for the next copy. A shared model returns here
 * through its deleter, which also holds the pool alive.
 */
#include "core/store/model_pool.hpp"

namespace qh {

std::shared_ptr<ModelPool> ModelPool::create() {
    return std::shared_ptr<ModelPool>(new ModelPool());
}

std::unique_ptr<Model> ModelPool::copyOf(const Model& model) {
    std::unique_ptr<Model> copy;
    {
        std::lock_guard guard(mu_);
        // Only the handover needs the lock; the long copy below runs outside it.
        copy = std::move(spare_);
    }
    if (!copy) return std::make_unique<Model>(model);
    *copy = model;
    return copy;
}

std::shared_ptr<const Model> ModelPool::share(const std::shared_ptr<ModelPool>& pool,
                                              std::unique_ptr<Model> model) {
    return std::shared_ptr<Model>(model.release(),
                                  [pool](Model* released) { pool->keep(std::unique_ptr<Model>(released)); });
}

void ModelPool::keep(std::unique_ptr<Model> model) {
    std::lock_guard guard(mu_);
    if (!spare_) spare_ = std::move(model);
    // Otherwise `model`, a parameter, is freed after the lock is let go.
}

} // namespace qh
