// The script object of a data array: "shape", "size" and "data" taken when it
// is built, and ten members over one private copy.
#include <cmath>
#include <memory>

#include "data/data_array.h"
#include "data/script_binding.h"
#include "data/tensor_conversion.h"

namespace quorvel {

// The members hold a shared const copy, so the script object outlives this array and does not
// follow later changes to it. The entries "shape", "size" and "data" are filled once here, while
// the reductions and the other members compute from the copy on each call.
Value DataArray::to_value() const {
    auto array = std::make_shared<const DataArray>(*this);
    ValueMap entries;
    std::vector<Value> shape;
    shape.reserve(shape_.size());
    for (uint64_t dim : shape_) shape.push_back(Value::make_int(static_cast<int64_t>(dim)));
    entries["shape"] = Value::make_array(std::move(shape));
    entries["size"] = Value::make_int(static_cast<int64_t>(data_.size()));
    std::vector<Value> data;
    data.reserve(data_.size());
    for (double x : data_) data.push_back(Value::make_float(x));
    entries["data"] = Value::make_array(std::move(data));

    // The outer lambda may capture by reference because it runs only inside this call. The inner
    // one is stored in the object, so it takes the array pointer and the member pointer by value.
    auto reduction = [&](const char* name, double (DataArray::*op)() const) {
        entries[name] = data_member(name, {}, [array, op](const std::vector<Value>&) {
            return Value::make_float(((*array).*op)());
        });
    };
    reduction("mean", &DataArray::mean);
    reduction("sum", &DataArray::sum);
    reduction("min", &DataArray::min);
    reduction("max", &DataArray::max);
    reduction("std", &DataArray::std_dev);
    reduction("var", &DataArray::variance);
    reduction("median", &DataArray::median);
    entries["normalize"] =
        data_member("normalize", {takes::number("low").or_nil(), takes::number("high").or_nil()},
                    [array](const std::vector<Value>& args) {
                        // A bound that is left out or nil takes its default, so with no arguments
                        // the range is 0 to 1, and with only a high of 5 it is 0 to 5.
                        const double lo = read_number_or(arg(args, 0), {"normalize", "low"}, 0.0);
                        const double hi = read_number_or(arg(args, 1), {"normalize", "high"}, 1.0);
                        // The result is wrapped as a full script object of its own, with its own
                        // copy, so calls can be chained.
                        return array->normalize(lo, hi).to_value();
                    });
    entries["standardize"] = data_member("standardize", {}, [array](const std::vector<Value>&) {
        return array->standardize().to_value();
    });
    entries["to_tensor"] = data_member(
        "to_tensor", {}, [array](const std::vector<Value>&) { return array_tensor_value(*array); });
    return Value::make_object(std::move(entries));
}

}  // namespace quorvel
