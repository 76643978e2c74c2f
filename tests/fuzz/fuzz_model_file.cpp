// Fuzz target of the model file's numbers and reader. Every white-space separated token of the
// input is read by both float readers (the in-place one with the token after the lead it may
// read, as the reader's buffers keep it), which must agree with the general reader rounded to
// float; every float they give is written back and must read as itself. The run reader must
// read the input's first tokens as the in-place reader does. The input's bytes taken as floats
// must be written by every way of the list formatter as each float alone, after a space. Then the
// input is loaded as a model file (unless it names a layer too large to build quickly), which must
// either fail with an exception or give a model whose dense layers, nested models' included, all
// hold known activations, whose dropout layers all hold a rate from 0 to below 1, and which save
// refuses when a dense layer has no weights yet; else whose saved text loads again to the same
// text, and which is refused when cut before its end marker.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_model.h"
#include "ai/model_number_text.h"

namespace {

using quorvel::kModelTokenLead;
using quorvel::Sequential;

uint32_t bits_of(float f) {
    uint32_t out;
    std::memcpy(&out, &f, sizeof out);
    return out;
}

void check_token(std::string_view token) {
    double wide = 0;
    const bool general = quorvel::parse_model_real(token, wide);
    float quick = 0, in_place = 0;
    const std::string placed = std::string(kModelTokenLead, '9') + std::string(token);
    if (quorvel::parse_model_float(token, quick) != general) std::abort();
    if (quorvel::parse_model_float_in_place(std::string_view(placed).substr(kModelTokenLead),
                                            in_place) != general)
        std::abort();
    if (!general) return;
    const float want = static_cast<float>(wide);
    if (bits_of(quick) != bits_of(want) || bits_of(in_place) != bits_of(want)) std::abort();
    if (want != want) return;
    char text[quorvel::kModelRealChars];
    const char* end = quorvel::format_model_float(want, text);
    float again = 0;
    if (!quorvel::parse_model_float(std::string_view(text, static_cast<size_t>(end - text)),
                                    again) ||
        bits_of(again) != bits_of(want))
        std::abort();
}

// True when a dense layer's size in the text is large enough that building it would take the
// fuzzer's time rather than test the reader.
bool names_a_large_layer(std::string_view input) {
    for (const char* key : {"in=", "out="}) {
        for (size_t at = input.find(key); at != std::string_view::npos;
             at = input.find(key, at + 1)) {
            size_t digits = at + std::strlen(key);
            while (digits < input.size() && (input[digits] == '-' || input[digits] == '+'))
                ++digits;
            size_t end = digits;
            while (end < input.size() && input[end] >= '0' && input[end] <= '9') ++end;
            if (end - digits > 3) return true;
        }
    }
    return false;
}

// True when every dense layer of the model and of the models nested in it has an activation
// that the layers know, and every dropout layer a rate a script may ask for.
bool settings_known(const Sequential& model) {
    for (const auto& layer : model.layers) {
        if (auto* dense = dynamic_cast<const quorvel::Dense*>(layer.get())) {
            if (!quorvel::activation_named(dense->activation)) return false;
        } else if (auto* dropout = dynamic_cast<const quorvel::Dropout*>(layer.get())) {
            if (!quorvel::Dropout::accepts_rate(dropout->rate)) return false;
        } else if (auto* inner = dynamic_cast<const Sequential*>(layer.get())) {
            if (!settings_known(*inner)) return false;
        }
    }
    return true;
}

// Whether a dense layer, nested models' included, has not met data and so has no weights.
bool has_unsized_dense(const Sequential& model) {
    for (const auto& layer : model.layers) {
        if (auto* dense = dynamic_cast<const quorvel::Dense*>(layer.get())) {
            if (!dense->weight) return true;
        } else if (auto* inner = dynamic_cast<const Sequential*>(layer.get())) {
            if (has_unsized_dense(*inner)) return true;
        }
    }
    return false;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The run reader from the input's start takes only whole tokens, each as the in-place reader.
void check_run(std::string_view input, const std::vector<std::string_view>& tokens) {
    const std::string placed = std::string(kModelTokenLead, '9') + std::string(input) +
                               std::string(quorvel::kModelRunWindow, '9');
    const char* at = placed.data() + kModelTokenLead;
    std::vector<float> got(tokens.size());
    const size_t taken =
        quorvel::read_model_float_run(at, placed.data() + placed.size(), got.data(), got.size());
    if (taken > tokens.size()) std::abort();
    for (size_t i = 0; i < taken; ++i) {
        const std::string lead = std::string(kModelTokenLead, '9') + std::string(tokens[i]);
        float want = 0;
        if (!quorvel::parse_model_float_in_place(std::string_view(lead).substr(kModelTokenLead),
                                                 want) ||
            bits_of(got[i]) != bits_of(want))
            std::abort();
    }
    if (taken == 0) return;
    const std::string_view last = tokens[taken - 1];
    const size_t want_at = static_cast<size_t>(last.data() - input.data()) + last.size() + 1;
    if (static_cast<size_t>(at - placed.data()) - kModelTokenLead != want_at) std::abort();
}

// The input's bytes as floats, by every way of the list formatter, from each start within a
// group of eight.
void check_float_list(std::string_view input) {
    std::vector<float> values(input.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), input.data(), values.size() * sizeof(float));
    std::string want;
    char text[quorvel::kModelRealChars];
    for (float v : values) want += " " + std::string(text, quorvel::format_model_float(v, text));
    std::vector<char> list((values.size() + 1) * (quorvel::kModelRealChars + 1));
    for (size_t start = 0; start < 8 && start <= values.size(); ++start) {
        for (auto way :
             {quorvel::CpuPath::generic, quorvel::CpuPath::avx2, quorvel::CpuPath::avx512}) {
            const char* end = quorvel::format_model_float_list(
                values.data() + start, values.size() - start, list.data(), way);
            if (std::string_view(list.data(), static_cast<size_t>(end - list.data())) != want)
                std::abort();
        }
        if (!want.empty()) want.erase(0, want.find(' ', 1));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> tokens;
    size_t at = 0;
    while (at < input.size()) {
        const size_t start = input.find_first_not_of(" \t\n\v\f\r", at);
        if (start == std::string_view::npos) break;
        const size_t stop = std::min(input.find_first_of(" \t\n\v\f\r", start), input.size());
        tokens.push_back(input.substr(start, stop - start));
        check_token(tokens.back());
        at = stop;
    }
    if (!input.empty() && input[0] > ' ') check_run(input, tokens);
    check_float_list(input);

    if (names_a_large_layer(input)) return 0;
    static const std::string dir = [] {
        char name[] = "/tmp/fuzz_model_file_XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    const std::string path = dir + "/m.qvm", again = dir + "/again.qvm";
    std::ofstream(path, std::ios::binary).write(input.data(), static_cast<std::streamsize>(size));
    std::shared_ptr<Sequential> model;
    try {
        model = Sequential::load(path);
    } catch (const std::exception&) {
        return 0;
    }
    if (!settings_known(*model)) std::abort();
    // A model whose dense layer has not met data is refused by save, and only such a model.
    try {
        model->save(path);
    } catch (const std::runtime_error&) {
        if (!has_unsized_dense(*model)) std::abort();
        return 0;
    }
    if (has_unsized_dense(*model)) std::abort();
    const std::string saved = read_file(path);
    Sequential::load(path)->save(again);
    if (read_file(again) != saved) std::abort();
    for (size_t length : {size_t{0}, saved.size() / 2, saved.size() - 2}) {
        std::ofstream(path, std::ios::binary)
            .write(saved.data(), static_cast<std::streamsize>(length));
        bool loaded = true;
        try {
            Sequential::load(path);
        } catch (const std::exception&) {
            loaded = false;
        }
        if (loaded) std::abort();
    }
    return 0;
}
