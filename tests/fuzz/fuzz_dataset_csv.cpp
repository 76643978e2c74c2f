// Fuzz target of the dataset CSV reader: arbitrary bytes are read as a dataset, which must
// keep the reader's promises: every row has at least one cell per column (short rows are
// padded, long ones keep their cells), no more rows than lines after the header, and no name
// or String cell holds a separator or starts or ends with a trimmed character. The dataset
// then goes through the tensor and a loader, whose batches must hold every row once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ai/ai_dataset.h"

namespace {

using quorvel::DataLoader;
using quorvel::Dataset;
using quorvel::Value;

bool is_trimmed(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"';
}

// A name or String cell as the reader leaves it: one cell of one line, trimmed at both ends.
bool is_clean_text(const std::string& text) {
    if (text.find_first_of(",\n") != std::string::npos) return false;
    return text.empty() || (!is_trimmed(text.front()) && !is_trimmed(text.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Dataset dataset = Dataset::from_csv(text);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;
    if (lines > 0 && dataset.rows.size() > lines - 1) std::abort();
    for (const std::string& name : dataset.columns) {
        if (!is_clean_text(name)) std::abort();
    }
    for (const Dataset::Row& row : dataset.rows) {
        if (row.size() < dataset.columns.size()) std::abort();
        for (const Value& cell : row) {
            if (cell.kind == Value::Kind::String &&
                (cell.string_value().empty() || !is_clean_text(cell.string_value()))) {
                std::abort();
            }
        }
    }
    const quorvel::Tensor tensor = dataset.to_tensor({});
    if (tensor.numel() != dataset.rows.size() * dataset.columns.size()) std::abort();
    const DataLoader loader(dataset, 1 + size % 7, size % 2 == 0, false);
    size_t batched = 0;
    for (const Dataset& batch : loader.batches()) batched += batch.rows.size();
    if (batched != dataset.rows.size()) std::abort();
    return 0;
}
