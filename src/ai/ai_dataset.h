// The in-memory dataset of the neural-network side: column names and rows of script values,
// with column picks, head, summary statistics, cleaning, a seeded shuffle and split, and the
// float tensor of chosen columns. Every operation returns a new dataset; none modifies one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/value.h"
#include "tensor/tensor.h"

namespace quorvel {

class Dataset {
  public:
    using Row = std::vector<Value>;

    Dataset() = default;
    Dataset(std::vector<std::string> columns, std::vector<Row> rows)
        : columns(std::move(columns)), rows(std::move(rows)) {}
    static Dataset from_rows(std::vector<std::string> columns, std::vector<Row> rows) {
        return Dataset(std::move(columns), std::move(rows));
    }
    // Comma-separated text: a header line of names, then one row per non-blank line with
    // typed cells (Nil, Bool, Int, Float or String); short rows are padded with Nil.
    static Dataset from_csv(const std::string& text);
    // from_csv of a whole file; throws std::runtime_error when it cannot be opened.
    static Dataset load(const std::string& path);

    // Position of the first column of that exact name; -1 when none has it.
    int32_t get_column_index(const std::string& name) const;
    // [rows, chosen columns] float32 on the CPU; no names chooses every column.
    Tensor to_tensor(const std::vector<std::string>& names) const;
    Dataset select(const std::vector<std::string>& names) const;
    Dataset head(uint64_t n) const;
    // Per column with numbers: "count", "max", "mean", "min" and "std" (population).
    std::map<std::string, std::map<std::string, double>> describe() const;
    // Drops rows with a Nil cell, or fills Nil cells with the column mean ("mean") or 0.0.
    Dataset clean(bool drop, const std::string& strategy) const;
    Dataset shuffle(uint32_t seed) const;
    // The first share `ratio` (clamped to [0, 1]) of the shuffled rows, then the rest.
    std::pair<Dataset, Dataset> split(double ratio, uint32_t seed) const;
    // The dataset's script object, over a shared copy (ai_dataset_object.cpp).
    Value to_value() const;

    std::vector<std::string> columns;
    std::vector<Row> rows;
};

// The dataset behind a script object made by Dataset::to_value; null for any other value.
std::shared_ptr<const Dataset> dataset_of_value(const Value& object);

// Cuts a dataset into batches of a fixed row count, optionally shuffled with a fixed seed
// and optionally without a last short batch.
class DataLoader {
  public:
    // Seed of the shuffled order, the same on every call.
    static constexpr uint32_t kShuffleSeed = 42;

    DataLoader(Dataset dataset, size_t batch_size, bool shuffle, bool drop_last)
        : dataset(std::move(dataset)),
          batch_size(batch_size == 0 ? 1 : batch_size),
          shuffle(shuffle),
          drop_last(drop_last) {}
    uint64_t num_batches() const;
    std::vector<Dataset> batches() const;
    // The loader's script object, over a shared copy (ai_dataset_object.cpp).
    Value to_value() const;

    Dataset dataset;
    uint64_t batch_size;
    bool shuffle;
    bool drop_last;
};

}  // namespace quorvel
