// The model file: a text record of a Sequential model's layers with their settings and, for
// dense layers, their weights, from "QVMODEL_V1" to "QVMODEL_END".
#pragma once

#include <memory>
#include <string>

namespace quorvel {

class Sequential;

class ModelSerializer {
  public:
    // Writes beside the target and renames over it, so a failed write leaves the old file.
    static void save_sequential(const Sequential& model, const std::string& path);
    static std::shared_ptr<Sequential> load_sequential(const std::string& path);
};

}  // namespace quorvel
