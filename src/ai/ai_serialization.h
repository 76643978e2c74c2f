// The model file: a text record of a Sequential model's layers with their settings and, for
// dense layers, their weights, from "QVMODEL_V1" to "QVMODEL_END". "LAYERS n" counts the
// records that follow. A model used as a layer is the record "LAYER Sequential layers=n"
// followed by its own n records, so the loaded model has the saved one's structure; null
// entries of a layer list are neither written nor counted.
#pragma once

#include <memory>
#include <string>

namespace quorvel {

class Sequential;

class ModelSerializer {
  public:
    // Writes beside the target and renames over it, so a failed write leaves the old file. A
    // model the file cannot hold (a layer of another kind, an unknown activation, models nested
    // too deep) is refused before anything is written.
    static void save_sequential(const Sequential& model, const std::string& path);
    static std::shared_ptr<Sequential> load_sequential(const std::string& path);
};

}  // namespace quorvel
