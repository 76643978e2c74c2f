// The model file: the exact text of a small model, bit-exact round trips (non-finite values
// included), nested models and every activation name round trips, cut and edited files refused
// at their line while every form the writer gives loads, a loaded model that trains, and failed
// or refused saves that leave the earlier file in place.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ai/ai_model.h"
#include "ai/ai_serialization.h"
#include "ai/model_number_text.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own, so that tests can reuse names such as m.qvm and can
// count what a save has left behind.
class ModelFile : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static std::string read(const std::string& file) { return testing::read_text(file); }
    static void write(const std::string& file, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the whole text is in the
        // file before the caller loads it. An existing file is emptied first.
        std::ofstream(file) << text;
    }

    testing::ScratchDir scratch_;
    // This refers to the path held by scratch_, and members are initialised in the order of their
    // declaration, so scratch_ has to stay above it.
    const fs::path& dir_ = scratch_.path();
};

// Builds a sized layer and overwrites its parameters in flat order, row by row for the weight.
// Only listed values are set, so a layer without bias must come with an empty biases list: it has
// no bias tensor to write to.
std::shared_ptr<Dense> dense_with(int64_t in, int64_t out, bool bias, const char* activation,
                                  const std::vector<double>& weights,
                                  const std::vector<double>& biases) {
    auto d = std::make_shared<Dense>(in, out, bias, activation);
    for (size_t i = 0; i < weights.size(); ++i) d->weight->tensor.set_flat(i, weights[i]);
    for (size_t i = 0; i < biases.size(); ++i) d->bias->tensor.set_flat(i, biases[i]);
    return d;
}

// Narrows to float first, as the parameters are Float32, and then compares by bit pattern. Unlike
// ==, this tells -0 from 0 and lets a NaN equal itself.
uint32_t bits(double value) {
    const float f = static_cast<float>(value);
    uint32_t out;
    std::memcpy(&out, &f, sizeof out);
    return out;
}

TEST_F(ModelFile, ExactTextOfASmallModel) {
    Sequential model;
    // The same 0.1 appears twice in the expected text with different digits. The bias went through
    // Float32 and reads 0.10000000149011612, while the dropout rate is a double and reads
    // 0.10000000000000001.
    model.add(dense_with(2, 1, true, "relu", {0.5, -0.25}, {0.1}));
    model.add(std::make_shared<Dropout>(0.1));
    model.add(dense_with(1, 3, true, "tanh", {1, 2, 3}, {0, 0, 0}));
    model.add(std::make_shared<Dense>(1, 2, false, ""));
    model.add(std::make_shared<ReLULayer>());
    model.add(std::make_shared<SigmoidLayer>());
    model.add(std::make_shared<TanhLayer>());
    // Softmax and Flatten are given dimensions here, yet their records hold only the kind, so
    // these arguments are not part of the file.
    model.add(std::make_shared<SoftmaxLayer>(0));
    model.add(std::make_shared<Flatten>(1, -1));
    model.add(std::make_shared<Sequential>());
    // Index 3 is the dense layer without bias. Its two weights are set to fixed values because the
    // expected text lists them, and they are chosen to need an exponent: one small, one large.
    auto* last = dynamic_cast<Dense*>(model.layers[3].get());
    last->weight->tensor.set_flat(0, 1e-5);
    last->weight->tensor.set_flat(1, 3e20);
    model.save(path("m.qvm"));
    EXPECT_EQ(read(path("m.qvm")),
              "QVMODEL_V1\n"
              "LAYERS 10\n"
              "LAYER Dense in=2 out=1 bias=1 activation=relu\n"
              "WEIGHTS 2 0.5 -0.25\n"
              "BIAS 1 0.10000000149011612\n"
              "LAYER Dropout rate=0.10000000000000001\n"
              "LAYER Dense in=1 out=3 bias=1 activation=tanh\n"
              "WEIGHTS 3 1 2 3\n"
              "BIAS 3 0 0 0\n"
              "LAYER Dense in=1 out=2 bias=0 activation=\n"
              "WEIGHTS 2 9.9999997473787516e-06 3.000000060122632e+20\n"
              "LAYER ReLU\nLAYER Sigmoid\nLAYER Tanh\nLAYER Softmax\nLAYER Flatten\n"
              "LAYER Sequential layers=0\n"
              "QVMODEL_END\n");
    // Nothing is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ModelFile, RealsAreWrittenAsTheSeventeenDigitGeneralForm) {
    const double inf = std::numeric_limits<double>::infinity();
    // The list brackets the points where %.17g changes its form: 1e-4 is written plainly and 1e-5
    // with an exponent, 1e16 is still plain and 1e17 is not. The smallest subnormal, the largest
    // double, both zeros and signed non-finite values cover the ends.
    const double values[] = {0.5,
                             0.1,
                             1e-4,
                             1e-5,
                             1e16,
                             1e17,
                             123456789.0,
                             -0.0,
                             0.0,
                             5e-324,
                             1.7976931348623157e308,
                             2.5e-300,
                             -3.75,
                             inf,
                             -inf,
                             std::nan(""),
                             -std::nan("")};
    for (double v : values) {
        Sequential model;
        model.add(std::make_shared<Dropout>(0.0));
        // The rate is written straight into the field, because the constructor would clamp it to
        // between 0 and 0.999 and most of these values would never reach the writer.
        dynamic_cast<Dropout*>(model.layers[0].get())->rate = v;
        model.save(path("m.qvm"));
        char want[64];
        std::snprintf(want, sizeof want, "%.17g", v);
        EXPECT_EQ(read(path("m.qvm")), std::string("QVMODEL_V1\nLAYERS 1\nLAYER Dropout rate=") +
                                           want + "\nQVMODEL_END\n")
            << want;
    }
}

TEST_F(ModelFile, WeightsAreWrittenAsTheSeventeenDigitGeneralForm) {
    // Floats of every magnitude and many mantissas, the values weights hold, with the powers
    // of ten and their neighbours.
    std::vector<double> values;
    uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        // A linear congruential step from a fixed seed: unsigned arithmetic wraps by definition,
        // so every run tests the same values and a failure can be repeated.
        state = state * 1664525u + 1013904223u;
        float f;
        uint32_t bits = state;
        // All exponent bits set means infinity or NaN. Clearing the top one turns the exponent 255
        // into 127, which gives a finite value between 1 and 2 in magnitude and keeps the sign and
        // mantissa.
        if (((bits >> 23) & 0xffu) == 0xffu) bits &= ~(1u << 30);  // no infinities or NaN
        std::memcpy(&f, &bits, sizeof f);
        values.push_back(f);
    }
    for (int p = -45; p <= 38; ++p) {
        const float ten = static_cast<float>(std::pow(10.0, p));
        // Stepping upward aims at 1e38f and not at infinity, so the largest power is its own upper
        // neighbour here and every value stays finite.
        for (float f : {ten, std::nextafter(ten, 0.0f), std::nextafter(ten, 1e38f), -ten})
            values.push_back(f);
    }
    Sequential model;
    const int64_t count = static_cast<int64_t>(values.size());
    // With one output and as many inputs as there are values, the weight is a single row, and all
    // of them land in one WEIGHTS list in the order of the vector.
    model.add(dense_with(count, 1, false, "", values, {}));
    model.save(path("m.qvm"));
    std::string want = "QVMODEL_V1\nLAYERS 1\nLAYER Dense in=" + std::to_string(count) +
                       " out=1 bias=0 activation=\nWEIGHTS " + std::to_string(count);
    for (double v : values) {
        char text[64];
        std::snprintf(text, sizeof text, " %.17g", static_cast<double>(static_cast<float>(v)));
        want += text;
    }
    want += "\nQVMODEL_END\n";
    const std::string got = read(path("m.qvm"));
    // The sizes must agree before the texts are compared, since std::mismatch below is given no
    // end for the second range. The texts are compared inside EXPECT_TRUE so that a failure names
    // a byte and does not print megabytes.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at byte "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                    got.begin();
}

TEST_F(ModelFile, RoundTripIsBitExactWithNonFiniteValues) {
    const double inf = std::numeric_limits<double>::infinity();
    // Besides the non-finite values, 1e-40 is a subnormal float and 3.4e38 lies just under the
    // largest float. Either would be lost by a reader that flushed small values or overflowed
    // early.
    const std::vector<double> weights = {std::nan(""), inf, -inf, 1e-40, -0.0, 0.1, 3.4e38};
    Sequential model;
    model.add(dense_with(7, 1, true, "sigmoid", weights, {-inf}));
    model.add(std::make_shared<Dropout>(0.1));
    model.add(dense_with(1, 4, false, "", {inf, -0.0, 0.5, -inf}, {}));
    model.add(std::make_shared<SoftmaxLayer>(-1));
    model.save(path("m.qvm"));
    const auto loaded = Sequential::load(path("m.qvm"));
    ASSERT_EQ(loaded->layers.size(), 4u);
    auto* d = dynamic_cast<Dense*>(loaded->layers[0].get());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->activation, "sigmoid");
    // The comparison is by bits because == would fail on the NaN and would miss a lost sign on -0.
    for (size_t i = 0; i < weights.size(); ++i)
        EXPECT_EQ(bits(d->weight->tensor.get_flat(i)), bits(weights[i])) << i;
    EXPECT_EQ(d->bias->tensor.get_flat(0), -inf);
    // Seventeen significant digits are enough to bring any double back exactly, so the rate can be
    // compared without a tolerance.
    EXPECT_EQ(dynamic_cast<Dropout*>(loaded->layers[1].get())->rate, 0.1);
    auto* unbiased = dynamic_cast<Dense*>(loaded->layers[2].get());
    ASSERT_TRUE(unbiased);
    EXPECT_FALSE(unbiased->bias);
    EXPECT_EQ(bits(unbiased->weight->tensor.get_flat(0)), bits(inf));
    EXPECT_EQ(bits(unbiased->weight->tensor.get_flat(1)), bits(-0.0));
    EXPECT_TRUE(dynamic_cast<SoftmaxLayer*>(loaded->layers[3].get()));
    // Saving the loaded model writes the same text.
    loaded->save(path("again.qvm"));
    EXPECT_EQ(read(path("again.qvm")), read(path("m.qvm")));
}

TEST_F(ModelFile, ListedValuesFillTheParameters) {
    // The whole model stands on one line with no line end after it. The reader goes by tokens
    // separated by white space, so line breaks carry no meaning beyond the numbers in error
    // messages.
    write(path("m.qvm"),
          "QVMODEL_V1 LAYERS 1 LAYER Dense in=2 out=2 bias=1 activation=relu WEIGHTS 4 1 2 3 4 "
          "BIAS 2 7 8 QVMODEL_END");
    const auto model = Sequential::load(path("m.qvm"));
    ASSERT_EQ(model->layers.size(), 1u);
    auto* d = dynamic_cast<Dense*>(model->layers[0].get());
    ASSERT_TRUE(d && d->initialized);
    EXPECT_EQ(d->in_features, 2);
    EXPECT_EQ(d->weight->tensor.shape(), (std::vector<int64_t>{2, 2}));
    // The listed values fill the weight row by row: the first unit gets 1 and 2, the second 3 and
    // 4.
    EXPECT_EQ(d->weight->tensor.to_vector(), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(d->bias->tensor.to_vector(), (std::vector<double>{7, 8}));
    ASSERT_EQ(d->params.size(), 2u);
    // A loaded parameter must be as ready to train as a newly built one: marked trainable,
    // requiring a gradient, and a leaf where backward stores it.
    for (const auto& p : d->params) {
        EXPECT_TRUE(p->trainable);
        EXPECT_TRUE(p->tensor.requires_grad());
        EXPECT_TRUE(p->tensor.is_leaf());
    }
}

TEST_F(ModelFile, LoadedWeightsTrain) {
    Sequential model;
    model.add(dense_with(1, 1, true, "", {0.5}, {0}));
    model.save(path("m.qvm"));
    auto loaded = Sequential::load(path("m.qvm"));
    auto* d = dynamic_cast<Dense*>(loaded->layers[0].get());
    EXPECT_TRUE(d->weight->tensor.requires_grad());
    EXPECT_TRUE(d->bias->tensor.is_leaf());
    // The targets follow y = 2x + 1, while the loaded layer starts from weight 0.5 and bias 0. The
    // loss is therefore well above zero at first and has room to fall.
    const Tensor x({4, 1}, {0, 1, 2, 3});
    const Tensor y({4, 1}, {1, 3, 5, 7});
    const History h = loaded->fit(x, y, 20, 2, false, Tensor(), Tensor());
    // The pointer was taken before fit, so this shows that training changed the loaded layer's own
    // weight and not a copy of it.
    EXPECT_NE(d->weight->tensor.get_flat(0), 0.5);
    EXPECT_LT(h.loss.back(), h.loss.front());
}

// Loads `file`, which must fail with `message`.
void expect_load_fails(const std::string& file, const std::string& message) {
    try {
        Sequential::load(file);
        ADD_FAILURE() << "loaded: " << message;
    } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), message);
    }
}

// The reader's message for an unknown activation name, after the line.
std::string unknown(const std::string& name) {
    // The list of names has to match the reader's text letter for letter, order included. The
    // tests of refused saves use the same helper, which ties the writer's message to the reader's.
    return "unknown activation \"" + name +
           "\" (known: \"relu\", \"ReLU\", \"tanh\", \"Tanh\", \"sigmoid\", \"Sigmoid\", "
           "\"softmax\", \"Softmax\", \"linear\", \"none\", \"\")";
}

// The writer's text of a small model, one record a line, for the cases below to edit.
constexpr const char* kSmallModel =
    "QVMODEL_V1\n"
    "LAYERS 4\n"
    "LAYER Dense in=2 out=2 bias=1 activation=relu\n"
    "WEIGHTS 4 1 2 3 4\n"
    "BIAS 2 5 6\n"
    "LAYER Dropout rate=0.25\n"
    "LAYER Dense in=0 out=3 bias=1 activation=tanh\n"
    "LAYER ReLU\n"
    "QVMODEL_END\n";

TEST_F(ModelFile, EveryCutOfAWrittenFileIsRefused) {
    Sequential model;
    model.add(dense_with(2, 3, true, "relu", {0.5, -0.25, 1e-7, 3, 4, 5}, {0.1, 0.2, 0.3}));
    model.add(std::make_shared<Dropout>(0.1));
    model.add(std::make_shared<Dense>(3, 3, true, "tanh"));
    model.add(std::make_shared<SoftmaxLayer>(-1));
    model.save(path("whole.qvm"));
    const std::string text = read(path("whole.qvm"));
    // Only the last line feed may go.
    for (size_t length = 0; length + 1 < text.size(); ++length) {
        // Many cuts leave a shorter but valid token at the end: a weight 0.25 cut by one byte
        // still reads as 0.2. Such files can only be refused because a value, a record or the
        // closing QVMODEL_END is then missing.
        write(path("m.qvm"), text.substr(0, length));
        try {
            Sequential::load(path("m.qvm"));
            ADD_FAILURE() << "a cut at " << length << " loaded";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            // A cut within the first ten bytes leaves an incomplete header, which has a message
            // without a line number. From there on each refusal must name the file and a line.
            const bool named = message.rfind("Model file " + path("m.qvm") + ", line ", 0) == 0 ||
                               message.rfind("Invalid model format or magic header: ", 0) == 0;
            EXPECT_TRUE(named) << length << ": " << message;
        }
    }
    write(path("m.qvm"), text.substr(0, text.size() - 1));
    EXPECT_EQ(Sequential::load(path("m.qvm"))->layers.size(), 4u);
}

TEST_F(ModelFile, EditedFilesAreRefusedAtTheirLine) {
    struct Case {
        std::string from, to, message;
    };
    // Quoted tokens are limited to 40 characters followed by three dots, so a damaged file cannot
    // flood the message. Fifty characters are enough to show the cut.
    const std::string long_word(50, 'x');
    const Case cases[] = {
        {"LAYERS 4\n", "", "line 2: expected LAYERS and the layer count, found 'LAYER'"},
        {"LAYERS 4", "LAYERS four", "line 2: expected the layer count, found 'four'"},
        {"LAYERS 4", "LAYERS 2",
         "line 7: expected QVMODEL_END after the 2 layers that LAYERS counts, found 'LAYER'"},
        // A count above the records, as files of nested models were written before their
        // records were.
        {"LAYERS 4", "LAYERS 5",
         "line 9: expected layer 5 of the 5 that LAYERS counts, found 'QVMODEL_END'"},
        {"LAYER Dropout", "LAYER Sequential layers=2\nLAYER Dropout",
         "line 10: expected layer 4 of the 4 that LAYERS counts, found 'QVMODEL_END'"},
        {"LAYER Dropout", "LAYER Sequential layers=9\nLAYER Dropout",
         "line 10: expected layer 4 of the 9 that layers= counts, found 'QVMODEL_END'"},
        {"LAYER Dropout", "LAYER Sequential layers=-1\nLAYER Dropout",
         "line 6: expected layers= and a count, found 'layers=-1'"},
        {"LAYER Dropout", "LAYER Sequential\nLAYER Dropout",
         "line 7: expected layers= and a count, found 'LAYER'"},
        {"activation=relu", "activation=rleu", "line 3: " + unknown("rleu")},
        {"activation=tanh", "activation=TANH", "line 7: " + unknown("TANH")},
        {"activation=relu", "activation=my act", "line 3: " + unknown("my")},
        {"activation=relu", "activation=relu extra",
         "line 3: expected WEIGHTS and the 4 weight values, found 'extra'"},
        {"LAYER ReLU", "LAYER Mystery",
         "line 8: expected a layer kind (Dense, Dropout, Flatten, ReLU, Sigmoid, Tanh, Softmax "
         "or Sequential), found 'Mystery'"},
        {"LAYER ReLU", "LAYER " + long_word,
         "line 8: expected a layer kind (Dense, Dropout, Flatten, ReLU, Sigmoid, Tanh, Softmax "
         "or Sequential), found '" +
             long_word.substr(0, 40) + "...'"},
        {"LAYER Dropout", "RELU", "line 6: expected LAYER or QVMODEL_END, found 'RELU'"},
        {"QVMODEL_END\n", "", "line 8: expected LAYER or QVMODEL_END, found the end of the file"},
        {"QVMODEL_END\n", "QVMODEL_END\nLAYER ReLU\n",
         "line 10: expected nothing after QVMODEL_END, found 'LAYER'"},
        {"in=2", "in=x", "line 3: expected in= and an integer, found 'in=x'"},
        {"in=2 out=2", "out=2 in=2", "line 3: expected in= and an integer, found 'out=2'"},
        {"out=2", "out=9999999999999999999",
         "line 3: expected out= and an integer, found 'out=9999999999999999999'"},
        {"bias=1", "bias=2", "line 3: expected bias=1 or bias=0, found 'bias=2'"},
        {" activation=relu", "", "line 4: expected activation= and its name, found 'WEIGHTS'"},
        {"WEIGHTS 4", "WEIGHTS 5", "line 4: expected the count of the 4 weight values, found '5'"},
        {"WEIGHTS 4 1 2 3 4", "WEIGHTS 4 1 2 3",
         "line 5: expected weight value 4 of 4, found 'BIAS'"},
        {"1 2 3 4", "1 2 x 4", "line 4: expected weight value 3 of 4, found 'x'"},
        {"1 2 3 4", "1 2 3.5e 4", "line 4: expected weight value 3 of 4, found '3.5e'"},
        {"WEIGHTS 4 1 2 3 4\n", "",
         "line 4: expected WEIGHTS and the 4 weight values, found 'BIAS'"},
        {"BIAS 2 5 6\n", "", "line 5: expected BIAS and the 2 bias values, found 'LAYER'"},
        {"BIAS 2 5 6", "BIAS 2 5", "line 6: expected bias value 2 of 2, found 'LAYER'"},
        {"bias=1 activation=relu", "bias=0 activation=relu",
         "line 5: expected LAYER or QVMODEL_END, found 'BIAS'"},
        {"rate=0.25", "rate=abc", "line 6: expected rate= and a number, found 'rate=abc'"},
        {"rate=0.25", "rate=0.25x", "line 6: expected rate= and a number, found 'rate=0.25x'"},
        {" rate=0.25", "", "line 7: expected rate= and a number, found 'LAYER'"},
        {"activation=tanh\n", "activation=tanh\nWEIGHTS 0\n",
         "line 9: expected BIAS and the 3 bias values, found 'LAYER'"},
        {"activation=tanh\n", "activation=tanh\nWEIGHTS 1 7\n",
         "line 8: expected the count of the 0 weight values, found '1'"},
        {"in=2 out=2", "in=20000 out=20000",
         "line 3: Tensor shape exceeds maximum allowed elements (100,000,000)"},
    };
    for (const Case& c : cases) {
        std::string text = kSmallModel;
        const size_t at = text.find(c.from);
        // If the small model changes and an edit no longer applies, this stops the test with the
        // text it looked for, before replace is handed an invalid position.
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        write(path("m.qvm"), text);
        expect_load_fails(path("m.qvm"), "Model file " + path("m.qvm") + ", " + c.message);
    }
}

TEST_F(ModelFile, LinesAreCountedAcrossReadsInFilesAndPipes) {
    // Each weight on a line of its own, the file many times the read buffer, a refused value
    // far in; a pipe cannot be read twice, so its lines are counted as it is read.
    std::string text =
        "QVMODEL_V1\nLAYERS 1\nLAYER Dense in=60000 out=1 bias=0 activation=\n"
        "WEIGHTS 60000\n";
    for (int i = 0; i < 60000; ++i) text += i == 54321 ? "x\n" : "0.123456789\n";
    text += "QVMODEL_END\n";
    const std::string reason = ", line 54326: expected weight value 54322 of 60000, found 'x'";
    write(path("m.qvm"), text);
    expect_load_fails(path("m.qvm"), "Model file " + path("m.qvm") + reason);
    const std::string pipe = path("pipe.qvm");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The reader stops early and closes the pipe; the writer's failed write is no signal.
    auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    // Opening a pipe for writing waits until someone opens it for reading. The writer needs its
    // own thread, or the test would block here before it ever reached the load.
    std::thread writer([&] { std::ofstream(pipe) << text; });
    expect_load_fails(pipe, "Model file " + pipe + reason);
    // The writer must have finished before the old signal handler returns. A write to the closed
    // pipe after that could end the whole test process.
    writer.join();
    std::signal(SIGPIPE, old_handler);
}

TEST_F(ModelFile, WhatTheWriterWritesLoads) {
    struct Case {
        std::string from, to;
        size_t layers;
    };
    const Case cases[] = {
        {"", "", 4},
        // Any white space between tokens, line ends of two bytes included.
        {"\n", "\r\n", 4},
        {" ", " \t ", 4},
        // A dense layer of no outputs that ran has lists of no weights and of no biases.
        {"in=0 out=3 bias=1 activation=tanh\n",
         "in=3 out=0 bias=1 activation=\nWEIGHTS 0\nBIAS 0\n", 4},
        {"LAYERS 4\nLAYER Dense in=2 out=2 bias=1 activation=relu\nWEIGHTS 4 1 2 3 4\nBIAS 2 5 "
         "6\nLAYER Dropout rate=0.25\nLAYER Dense in=0 out=3 bias=1 activation=tanh\nLAYER "
         "ReLU\n",
         "LAYERS 0\n", 0},
    };
    for (const Case& c : cases) {
        std::string text = kSmallModel;
        // An empty from is found at every position, and replacing it with nothing never moves the
        // search on, so without this check the loop would not end.
        if (!c.from.empty()) {
            // The search resumes behind the inserted text. The replacement for a line feed
            // contains a line feed itself, and starting any earlier would find it again and again.
            for (size_t at = 0; (at = text.find(c.from, at)) != std::string::npos;
                 at += c.to.size())
                text.replace(at, c.from.size(), c.to);
        }
        write(path("m.qvm"), text);
        const auto model = Sequential::load(path("m.qvm"));
        ASSERT_EQ(model->layers.size(), c.layers) << c.to;
        // The empty model has passed its only check, the layer count, and the lines below would
        // reach for layers it does not have.
        if (c.layers == 0) continue;
        auto* d = dynamic_cast<Dense*>(model->layers[0].get());
        ASSERT_TRUE(d && d->initialized) << c.to;
        EXPECT_EQ(d->weight->tensor.to_vector(), (std::vector<double>{1, 2, 3, 4})) << c.to;
        EXPECT_EQ(d->bias->tensor.to_vector(), (std::vector<double>{5, 6})) << c.to;
        EXPECT_EQ(d->activation, "relu");
        EXPECT_EQ(dynamic_cast<Dropout*>(model->layers[1].get())->rate, 0.25);
        auto* lazy = dynamic_cast<Dense*>(model->layers[2].get());
        ASSERT_TRUE(lazy) << c.to;
        // This holds for both forms of the third record: no inputs and no lists, and three inputs
        // with no outputs and two empty lists. In both there are no weights to hold, so the layer
        // stays unbuilt.
        EXPECT_FALSE(lazy->initialized);
        EXPECT_TRUE(dynamic_cast<ReLULayer*>(model->layers[3].get()));
    }
}

TEST_F(ModelFile, HeaderOpenAndBoundErrors) {
    struct Failure {
        const char* text;
        std::string message;
    };
    // The header is one token and is compared whole. The message repeats what was found, so for an
    // empty file nothing follows the colon.
    const Failure failures[] = {
        {"", "Invalid model format or magic header: "},
        {"QVMODEL_V2 LAYER ReLU", "Invalid model format or magic header: QVMODEL_V2"},
    };
    for (const Failure& f : failures) {
        write(path("m.qvm"), f.text);
        expect_load_fails(path("m.qvm"), f.message);
    }
    // A file without end stops at a bound instead of reading on.
    if (fs::exists("/dev/zero"))
        expect_load_fails("/dev/zero",
                          "Model file holds a token longer than 1048576 bytes: /dev/zero");
    // The last weight is a run of 1,100,000 digits, above the bound of 1,048,576 bytes. Every byte
    // is a digit, so the length alone is the reason to refuse it, just as an endless run of zero
    // bytes is one token without end.
    write(path("m.qvm"),
          "QVMODEL_V1 LAYERS 1 LAYER Dense in=2 out=1 bias=0 activation=relu "
          "WEIGHTS 2 1 " +
              std::string(1100000, '7'));
    expect_load_fails(path("m.qvm"),
                      "Model file holds a token longer than 1048576 bytes: " + path("m.qvm"));
    expect_load_fails(path("missing.qvm"),
                      "Cannot open file for loading model: " + path("missing.qvm"));
}

// Expects `save` to `target` to throw the given message.
void expect_save_fails(const Sequential& model, const std::string& target,
                       const std::string& message) {
    // Only runtime_error is caught. A save that throws another kind of exception leaves this
    // helper and fails the test.
    try {
        model.save(target);
        ADD_FAILURE() << target;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), message);
    }
}

std::shared_ptr<Sequential> model_of(std::vector<std::shared_ptr<Module>> layers) {
    // Layers are shared and not copied, so the same layer or model can be put in several places.
    // The tests below use this to place one model twice and to make a model contain itself.
    return std::make_shared<Sequential>(std::move(layers));
}

TEST_F(ModelFile, NestedModelIsWrittenAsItsRecords) {
    // Null layers are neither written nor counted. The outer model has four entries and one null,
    // which gives LAYERS 3, and the inner one has three entries and one null, which gives
    // layers=2.
    const auto model = model_of({dense_with(1, 1, false, "relu", {0.5}, {}),
                                 model_of({std::make_shared<ReLULayer>(), nullptr, model_of({})}),
                                 nullptr, std::make_shared<TanhLayer>()});
    model->save(path("m.qvm"));
    EXPECT_EQ(read(path("m.qvm")),
              "QVMODEL_V1\n"
              "LAYERS 3\n"
              "LAYER Dense in=1 out=1 bias=0 activation=relu\n"
              "WEIGHTS 1 0.5\n"
              "LAYER Sequential layers=2\n"
              "LAYER ReLU\n"
              "LAYER Sequential layers=0\n"
              "LAYER Tanh\n"
              "QVMODEL_END\n");
}

TEST_F(ModelFile, NestedModelsPredictBitForBitAfterLoading) {
    const auto dense = [](int64_t in, int64_t out, const char* activation, bool bias = true) {
        return std::make_shared<Dense>(in, out, bias, activation);
    };
    // The same model object is used twice in one case below. The file has no way to refer back to
    // a record, so it is written out in full at each place.
    const auto shared = model_of({dense(3, 3, "tanh"), std::make_shared<Dropout>(0.5)});
    // A lazily built layer that ran has its weights.
    auto lazy = std::make_shared<Dense>(4, "relu");
    // This forward fixes the input width at 3 and creates the weights. Without it the save would
    // be refused, as the layer would have nothing to write.
    lazy->forward(Tensor({2, 3}, std::vector<double>(6, 1.0)));
    struct Case {
        const char* label;
        std::shared_ptr<Sequential> model;
    };
    const Case cases[] = {
        {"a model, then a dense layer",
         model_of({model_of({dense(3, 4, "relu"), dense(4, 2, "sigmoid")}), dense(2, 1, "")})},
        {"between layers, without bias",
         model_of({dense(3, 5, "Sigmoid"),
                   model_of({std::make_shared<Dropout>(0.3), dense(5, 3, "softmax", false)}),
                   std::make_shared<ReLULayer>()})},
        {"three deep",
         model_of({model_of({model_of({dense(3, 2, "none")}), std::make_shared<Flatten>(1, -1)}),
                   dense(2, 2, "linear")})},
        {"one model twice", model_of({shared, shared, dense(3, 1, "Tanh")})},
        {"lazy layer and empty models",
         model_of({model_of({}), model_of({lazy, nullptr}), std::make_shared<SoftmaxLayer>(-1)})},
    };
    // Three columns suit the first layer of every case, the lazy one included. Negative and
    // fractional values make relu and the smooth activations give visibly different results.
    const Tensor x({2, 3}, std::vector<double>{0.25, -1.5, 3.0, 0.125, 2.0, -0.75});
    for (const Case& c : cases) {
        c.model->save(path("m.qvm"));
        // Several cases contain dropout, so equal bits are only possible if predict runs without
        // random masks in both models.
        const Tensor want = c.model->predict(x);
        const auto loaded = Sequential::load(path("m.qvm"));
        const Tensor got = loaded->predict(x);
        ASSERT_EQ(got.shape(), want.shape()) << c.label;
        for (size_t i = 0; i < want.numel(); ++i)
            EXPECT_EQ(bits(got.get_flat(i)), bits(want.get_flat(i))) << c.label << " " << i;
        // The summaries must match even where the saved model held a null layer that the file
        // leaves out, so such an entry makes no difference to a summary either.
        EXPECT_EQ(loaded->summary(), c.model->summary()) << c.label;
        // The loaded model has the saved one's structure: it writes the same text.
        loaded->save(path("again.qvm"));
        EXPECT_EQ(read(path("again.qvm")), read(path("m.qvm"))) << c.label;
    }
}

// A layer kind that the model file has no form for.
class Doubling : public Module {
  public:
    // The refusal quotes this name, so the expected message below has to change with it.
    std::string type_name() const override { return "Doubling"; }
    Tensor forward(const Tensor& input) override { return input.add(input); }
};

std::string not_sized(int units) {
    // The message identifies the layer by its unit count, the one size that is known before data
    // arrives, and tells the user how to get the weights made.
    return "a Dense layer of " + std::to_string(units) +
           " units has no weights yet, as it has not met data; run the model on data first "
           "(predict or fit), then save it";
}

TEST_F(ModelFile, ModelsTheFileCannotHoldAreRefusedBeforeWriting) {
    // Nested as deep as the reader reads, and one deeper.
    auto deepest = model_of({std::make_shared<ReLULayer>()});
    // The innermost model holds the ReLU and is wrapped 1000 times, so 1000 models lie below the
    // outermost one. That is the deepest form allowed, and it must both save and load; one more
    // wrap has to be refused.
    for (int i = 0; i < 1000; ++i) deepest = model_of({deepest});
    const auto too_deep = model_of({deepest});
    deepest->save(path("deep.qvm"));
    EXPECT_EQ(Sequential::load(path("deep.qvm"))->summary(), deepest->summary());
    const auto cycle = model_of({std::make_shared<TanhLayer>()});
    // The model now contains itself, so walking it never reaches an end. The depth limit is what
    // stops the save, and the message is the same as for a model that is merely too deep.
    cycle->add(cycle);

    const std::string target = path("m.qvm");
    const std::string refused = "Cannot save model to " + target + ": ";
    struct Case {
        std::shared_ptr<Sequential> model;
        std::string message;
    };
    // The Dense constructor accepts unknown activation names, so the writer has to catch them. A
    // name with a space would also fall apart into two tokens on reading. The layer with the
    // fifty-letter name has no weights either, which shows that the name is checked first. A given
    // input size of 0 is treated like an unknown one.
    const Case cases[] = {
        {model_of({std::make_shared<Doubling>()}),
         refused + "a layer of kind Doubling has no form in the model file"},
        {model_of({model_of({std::make_shared<Dense>(2, 2, true, "RELU")})}),
         refused + unknown("RELU")},
        {model_of({std::make_shared<Dense>(2, 2, true, "my act")}), refused + unknown("my act")},
        {model_of({std::make_shared<Dense>(2, std::string(50, 'x'))}),
         refused + "unknown activation \"" + std::string(40, 'x') + "...\"" +
             unknown("").substr(std::string("unknown activation \"\"").size())},
        {too_deep, refused + "models are nested more than 1000 deep"},
        {cycle, refused + "models are nested more than 1000 deep"},
        // Its input size, and so its weights, come from the first data it meets.
        {model_of({std::make_shared<Dense>(2, 2, true, "relu"), std::make_shared<Dense>(3, "")}),
         refused + not_sized(3)},
        {model_of({model_of({std::make_shared<Dense>(1, "tanh")})}), refused + not_sized(1)},
        {model_of({std::make_shared<Dense>(0, 5, true, "relu")}), refused + not_sized(5)},
    };
    // A valid file is put at the target first. After all the refusals its text must be unchanged,
    // which shows that a model is checked in full before the file is touched.
    model_of({std::make_shared<ReLULayer>()})->save(target);
    const std::string earlier = read(target);
    for (const Case& c : cases) expect_save_fails(*c.model, target, c.message);
    EXPECT_EQ(read(target), earlier);
    // The model holds a shared pointer to itself, so its use count would never reach zero.
    // Emptying the layers breaks the loop and lets the memory go.
    cycle->layers.clear();

    // The reader stops at the same depth.
    std::string text = "QVMODEL_V1\nLAYERS 1\n";
    for (int i = 0; i < 1001; ++i) text += "LAYER Sequential layers=1\n";
    write(target, text + "LAYER ReLU\nQVMODEL_END\n");
    expect_load_fails(
        target, "Model file " + target + ", line 1003: models are nested more than 1000 deep");
}

TEST_F(ModelFile, EveryActivationNameRoundTrips) {
    const char* const names[] = {"relu",    "ReLU",    "tanh",   "Tanh", "sigmoid", "Sigmoid",
                                 "softmax", "Softmax", "linear", "none", ""};
    // With the weights and biases below, the raw outputs are -3 and -4.25. Relu then gives zeros,
    // softmax two shares that add up to 1, and the linear names the raw values, so an activation
    // lost in the file would show.
    const Tensor x({1, 2}, std::vector<double>{0.75, -2.0});
    for (const char* name : names) {
        const auto model = model_of({dense_with(2, 2, true, name, {1, 2, -3, 0.5}, {0.25, -1})});
        model->save(path("m.qvm"));
        const auto loaded = Sequential::load(path("m.qvm"));
        auto* d = dynamic_cast<Dense*>(loaded->layers.at(0).get());
        ASSERT_TRUE(d) << name;
        // The name comes back as it was spelt: ReLU is not turned into relu, although both mean
        // the same function.
        EXPECT_EQ(d->activation, name);
        const Tensor want = model->predict(x), got = loaded->predict(x);
        for (size_t i = 0; i < want.numel(); ++i)
            EXPECT_EQ(bits(got.get_flat(i)), bits(want.get_flat(i))) << name << " " << i;
    }
}

TEST_F(ModelFile, FailedSavesLeaveTheEarlierFile) {
    Sequential small;
    small.add(std::make_shared<ReLULayer>());
    Sequential large;
    // The layer has 20,000 weights, each taking at least two bytes of text, so its file goes far
    // past the 4096-byte limit set below and the write must fail partway.
    large.add(std::make_shared<Dense>(200, 100, true, ""));
    const std::string target = path("m.qvm");
    small.save(target);
    const std::string earlier = read(target);

    // Root writes into read-only directories, so the failures are made by a missing
    // directory, a directory under a regular file, a full device and a file-size limit.
    expect_save_fails(large, path("no/such/dir/m.qvm"),
                      "Cannot open file for saving model: " + path("no/such/dir/m.qvm") +
                          ": No such file or directory");
    // The target is a regular file by now, so a path below it cannot be opened. Unlike a
    // permission error, this also fails for root.
    expect_save_fails(large, target + "/m.qvm",
                      "Cannot open file for saving model: " + target + "/m.qvm: Not a directory");
    if (fs::exists("/dev/full"))
        expect_save_fails(large, "/dev/full",
                          "Failed to write model file: /dev/full: No space left on device");

    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored later
    // without special rights.
    limited.rlim_cur = 4096;
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error code, and the save can report it as an exception.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    try {
        large.save(target);
        ADD_FAILURE() << "save past the size limit succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to write model file: " + target + ": File too large");
    }
    // The limit holds for the whole process, so it is lifted before anything else writes a file,
    // and the signal's old handler returns after it.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    // The failed save must leave the earlier text intact, and the count of one entry below shows
    // that no partly written file stayed beside it.
    EXPECT_EQ(read(target), earlier);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST(ModelNumberText, IsTheCLibrarysSeventeenDigitGeneralForm) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {
        // Exact ties at the seventeenth digit go to the even neighbour.
        std::ldexp(2001.0, -20), std::ldexp(2003.0, -20), std::ldexp(1.0, -20) * 3,
        std::ldexp(1.0, 57), std::ldexp(1.0, 60), std::ldexp(1.0, 63) + 2048,
        // Digits that round up to the next power of ten, and the powers themselves.
        0.99999999999999999, 9.9999999999999995e16, 1e16, 1e17, 1e-4, 9.99999e-5, 1e-5,
        // Ordinary doubles, huge and tiny ones, and the special values.
        0.1, 1.0 / 3, -2.0 / 3, 123456789012345678.0, 1.7976931348623157e308,
        2.2250738585072014e-308, 5e-324, 1e-300, 1e300, 0.0, -0.0, inf, -inf, std::nan("")};
    // The integer 16777216 is 2^24, the point from which floats no longer hold every whole number;
    // its lower neighbour uses all 24 bits of the mantissa.
    for (float f : {std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                    std::numeric_limits<float>::denorm_min(), 16777216.0f, 16777215.0f})
        values.push_back(f);
    // Floats spread over every exponent, each with a spread of mantissas.
    for (uint32_t b = 0; b < 0x7f800000u; b += 4099u) {
        float f;
        // The bit patterns stop below 0x7f800000, which is infinity, so every value made here is
        // zero or finite and positive. The negative ones are added by hand.
        std::memcpy(&f, &b, sizeof f);
        values.push_back(f);
        values.push_back(-f);
    }
    for (double v : values) {
        // The formatter returns the end of the text it wrote. The test puts the terminator there
        // itself, which the string comparison needs, and a wrong end pointer would show as a wrong
        // text.
        char want[64], got[64];
        std::snprintf(want, sizeof want, "%.17g", v);
        *format_model_real(v, got) = '\0';
        ASSERT_STREQ(got, want) << std::hexfloat << v;
    }
}

TEST_F(ModelFile, LongListsReadBackAcrossTheReadBuffer) {
    // Many times the reader's buffer, so numbers straddle its refills, with white space of
    // every kind between them.
    std::vector<double> weights;
    uint32_t state = 99;
    for (int i = 0; i < 60000; ++i) {
        state = state * 1664525u + 1013904223u;
        // The shift keeps the sign and leaves about 25 bits, so the weights lie within about 0.017
        // of zero on both sides. Their texts vary in length, which moves the places where the
        // buffer ends.
        weights.push_back(static_cast<float>((static_cast<int32_t>(state) >> 7) * 1e-9));
    }
    Sequential model;
    model.add(dense_with(60000, 1, false, "tanh", weights, {}));
    model.save(path("m.qvm"));
    std::string text = read(path("m.qvm"));
    const char* spaces[] = {" ", "\t", "\n", "\v", "\f", "\r", "  \n\t"};
    // Replacement starts at the word WEIGHTS, so the records before it keep their form and only
    // the separators of the list change.
    size_t at = text.find("WEIGHTS");
    // Moving on by two skips the spaces at the start of the longest separator, which would
    // otherwise be replaced again. A token has at least one character, so the next real separator
    // is never closer than two bytes.
    for (int i = 0; (at = text.find(' ', at + 2)) != std::string::npos; ++i) {
        text.replace(at, 1, spaces[i % 7]);
    }
    write(path("spaced.qvm"), text);
    for (const char* file : {"m.qvm", "spaced.qvm"}) {
        const auto loaded = Sequential::load(path(file));
        ASSERT_EQ(loaded->layers.size(), 1u) << file;
        auto* d = dynamic_cast<Dense*>(loaded->layers[0].get());
        ASSERT_TRUE(d) << file;
        // Checking every weight by its bits also catches a number split at a refill, which could
        // still read as two valid numbers or as a shorter one.
        for (size_t i = 0; i < weights.size(); ++i)
            ASSERT_EQ(bits(d->weight->tensor.get_flat(i)), bits(weights[i])) << file << " " << i;
    }
}

// Floats whose 17-digit text is an exact tie (few mantissa bits), every power of two and of
// ten with their neighbours, the subnormals' edges and a spread of every exponent.
std::vector<float> edge_and_spread_floats() {
    const float up = std::numeric_limits<float>::infinity();
    std::vector<float> values;
    // These are the exponents of all powers of two a float can hold, from the smallest subnormal
    // 2^-149 up to 2^127.
    for (int e = -149; e <= 127; ++e) {
        const float two = std::ldexp(1.0f, e);
        values.insert(values.end(), {two, std::nextafter(two, 0.0f), std::nextafter(two, up)});
        // Near the top exponents these products pass the largest float and become infinity, as 3 *
        // 2^127 does. That is no harm, since the tests using the list take non-finite values as
        // well.
        for (uint32_t m : {3u, 5u, 7u, 0x2d3u, 0x5f5u, 0xae0u, 0x24a0u, 0x5ff0u})
            values.push_back(std::ldexp(static_cast<float>(m), e));
    }
    for (int p = -45; p <= 38; ++p) {
        const float ten = static_cast<float>(std::pow(10.0, p));
        values.insert(values.end(), {ten, std::nextafter(ten, 0.0f), std::nextafter(ten, up)});
    }
    // Values whose digits lie within a few units of 2^-32 of a rounding tie without being one
    // (...4999999..., ...5000000...): the vector lanes hand them to the exact path.
    for (float near_tie : {0x1.2e4536p-126f, 0x1.566f62p-121f, 0x1.a6697p-111f, 0x1.37c852p-109f,
                           0x1.8b5666p-72f, 0x1.b472fcp-70f, 0x1.73b7a8p-59f})
        values.push_back(near_tie);
    values.insert(values.end(),
                  {std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                   std::numeric_limits<float>::denorm_min(), 0.0f, -0.0f,
                   std::numeric_limits<float>::infinity(), std::nanf("")});
    for (uint32_t b = 0; b < 0x7f800000u; b += 1543u) {
        float f;
        std::memcpy(&f, &b, sizeof f);
        values.push_back(f);
    }
    // The size is read once, before the loop that appends the negatives. With values.size() as its
    // bound the loop would chase its own additions and never end.
    const size_t count = values.size();
    for (size_t i = 0; i < count; ++i) values.push_back(-values[i]);
    return values;
}

TEST(ModelNumberText, FloatTextIsTheWidenedDoublesText) {
    const std::vector<float> floats = edge_and_spread_floats();
    std::string want_list;
    for (float f : floats) {
        char want[64], got[64];
        std::snprintf(want, sizeof want, "%.17g", static_cast<double>(f));
        *format_model_float(f, got) = '\0';
        ASSERT_STREQ(got, want) << std::hexfloat << f;
        // Collects the expected text of a whole list from the C library's output: one space before
        // each number, and none at the end.
        want_list += std::string(" ") + want;
    }
    // Lists, taken eight or four at a time in lanes or two at a time by the plain path, give
    // each value's text after a space; every grouping of neighbours (quick or exact, zero,
    // non-finite) meets at each start within a group.
    std::vector<char> list((floats.size() + 1) * (kModelRealChars + 1));
    // Each way of formatting must give exactly the same text, so the choice made for a processor
    // can never change a saved file.
    for (const CpuPath way : {CpuPath::generic, CpuPath::avx2, CpuPath::avx512}) {
        const char* name = cpu_path_name(way);
        std::string want = want_list;
        // The widest path takes eight floats at a time. Starting at offsets 0 to 7 puts each value
        // in each position of a group, and also varies how many are left over at the end.
        for (size_t start = 0; start < 8; ++start) {
            char* end = format_model_float_list(floats.data() + start, floats.size() - start,
                                                list.data(), way);
            ASSERT_EQ(std::string(list.data(), end), want) << name << " from " << start;
            // Drops the first value from the expected text along with its leading space: the
            // search from position 1 finds the space before the next number.
            want.erase(0, want.find(' ', 1));
        }
    }
    char* end = format_model_float_list(floats.data(), floats.size(), list.data());
    EXPECT_EQ(std::string(list.data(), end), want_list);
}

uint32_t float_bits(float f) {
    // Takes the float as it is, whereas bits above accepts a double and narrows it.
    uint32_t out;
    std::memcpy(&out, &f, sizeof out);
    return out;
}

// Both float readers agree with the general reader rounded to float on `token`: all refuse it
// or all give the same bits. The in-place reader gets the token after the lead it may read.
void expect_float_read_as_general(const std::string& token) {
    double wide = 0;
    const bool general = parse_model_real(token, wide);
    // The bytes before the token are digits on purpose. If the in-place reader took any of them
    // for part of the number, the value would be plainly different.
    const std::string placed = std::string(kModelTokenLead, '7') + token;
    const std::string_view in_place = std::string_view(placed).substr(kModelTokenLead);
    float got = 0, got_in_place = 0;
    ASSERT_EQ(parse_model_float(token, got), general) << token;
    ASSERT_EQ(parse_model_float_in_place(in_place, got_in_place), general) << token;
    // A refused token has no value to compare. For an accepted one the general result is narrowed
    // to float, and that fixes the rounding both float readers must copy.
    if (general) {
        ASSERT_EQ(float_bits(got), float_bits(static_cast<float>(wide))) << token;
        ASSERT_EQ(float_bits(got_in_place), float_bits(got)) << token;
    }
}

TEST(ModelNumberText, FloatReadingIsTheGeneralReadingRoundedToFloat) {
    // The writer's own text reads back as the float written.
    for (float f : edge_and_spread_floats()) {
        char text[64];
        *format_model_float(f, text) = '\0';
        float got = 0;
        ASSERT_TRUE(parse_model_float(text, got)) << text;
        // Only a NaN differs from itself. Its text does not carry all of its bits, so for NaN the
        // round trip is not compared here, and the next call only checks that the readers agree.
        if (f == f) {
            ASSERT_EQ(float_bits(got), float_bits(f)) << text;
        }
        expect_float_read_as_general(text);
    }
    // Hand-written forms: other digit counts, exponents, signs and points, and what is no
    // number at all.
    const char* const hand_written[] = {
        "0",
        "-0",
        "0.0",
        "00012.5000",
        "1.",
        "-1.",
        ".5",
        "-.5",
        "+1",
        "1e5",
        "1E5",
        "1e+05",
        "1e-05",
        "2.5e-3",
        "-7E+2",
        "1e38",
        "3.4028235e38",
        "3.4028236e38",
        "1e39",
        "1e-38",
        "1.1754943e-38",
        "1e-45",
        "7e-46",
        "1e-50",
        "123456789012345678901234567890",
        "0.000000000000000000000000000000000000000000001401298464324817",
        "0.30000001192092896",
        "16777217",
        "16777219",
        "0x1p-3",
        "nan",
        "-inf",
        "infinity",
        "",
        "-",
        "1e",
        "1e+",
        "e5",
        "1.2.3",
        "--1",
        "1,5",
        "0x",
        "abc",
        "1e99999",
        "5e-99999",
        "1.5e5x",
        "9.999999999999999999",
        "9.99999999999999999",
        "0.0000000000000000000000001",
        "0.1234567890123456789012",
        "-5.0000000000000000001",
        "1.0x",
        "1.-5",
        "0.5 ",
        "1e-1234567890123456789",
        "1e00000000000000000005",
        "2.5E+99999",
        "2.5E+100000"};
    // The general reader supplies the expected result, so the list needs none. It holds values on
    // both sides of a limit: 1e-45 rounds up to the smallest float while 7e-46 falls to zero, and
    // 16777217 and 16777219 lie exactly between two floats and go to the even one, 16777216 and
    // 16777220.
    for (const char* token : hand_written) expect_float_read_as_general(token);
    // Decimals near the midpoints between neighbouring floats, where the rounding to double
    // first decides: each midpoint's exact text, one unit of its last digit below and above,
    // and the same cut to 17, 18, 19 and 20 significant digits with an 18th digit of 5.
    uint32_t state = 2024;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        // The mask clears the sign and the lowest exponent bit, so the value is positive and its
        // exponent field is even and at most 254, which rules out infinity and NaN.
        uint32_t b = state & 0x7f7fffffu;
        // Every eighth value gets its exponent field from the counter instead. As i is then even,
        // i % 254 + 1 runs through the odd exponents that the mask above leaves out.
        if (i % 8 == 0) b = (b & 0x807fffffu) | ((static_cast<uint32_t>(i) % 254u + 1) << 23);
        float f;
        std::memcpy(&f, &b, sizeof f);
        const float next = std::nextafter(f, std::numeric_limits<float>::infinity());
        // The midpoint needs just one bit more than a float has, so a double holds it exactly.
        // Between 1 and the next float it is 1.000000059604644775390625.
        const double mid = (static_cast<double>(f) + next) / 2;
        char text[96];
        std::snprintf(text, sizeof text, "%.40e", mid);
        std::string exact(text);
        const size_t e = exact.find('e');
        std::string mantissa = exact.substr(0, e), exponent = exact.substr(e);
        while (mantissa.back() == '0') mantissa.pop_back();
        // The appended 1 puts the number just above the midpoint, by less than a double can show
        // once the text is long enough. The readers must then still round as the general one does.
        for (std::string cut : {mantissa, mantissa + "1"})
            expect_float_read_as_general(cut + exponent);
        for (size_t digits : {17u, 18u, 19u, 20u}) {
            // The mantissa text includes the point, so digits + 1 characters hold that many
            // significant digits. Shorter texts have nothing to cut off and were already tested
            // above.
            if (mantissa.size() <= digits + 1) continue;
            std::string cut = mantissa.substr(0, digits + 1);
            expect_float_read_as_general(cut + exponent);
            // A final 5 lands on or near the halfway point of the digit before it, where a reader
            // that keeps only some of the digits is most easily wrong.
            cut.back() = '5';
            expect_float_read_as_general(cut + exponent);
        }
        // This is the closest double below the midpoint, which must round down to f, though it
        // differs from the midpoint only in the last digits. The nine-digit text after it is the
        // shortest length that always identifies a float.
        std::snprintf(text, sizeof text, "%.17g", std::nextafter(mid, 0.0));
        expect_float_read_as_general(text);
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
        expect_float_read_as_general(text);
    }
}

// A run of number tokens is read as far as each token has the writer's -?d.ddd form and one
// white-space byte after it, each to the float the in-place reader gives it; the run stops at
// the first token it does not take, which the caller then reads on its own.
TEST(ModelNumberText, FloatRunsReadTheWritersFormAsTheInPlaceReader) {
    struct Case {
        const char* text;
        size_t taken;  // tokens the run reads where the machine reads runs at all
    };
    // Machines without the vector instructions read no run, and each case must say so.
    const std::string probe = std::string(kModelTokenLead, '7') + "0.5 " + std::string(64, 'x');
    // One plain token with plenty of readable bytes behind it: a run of 1 means that this machine
    // reads runs, and 0 that it does not. The cases below then expect either their own count or
    // zero throughout.
    const char* probe_at = probe.data() + kModelTokenLead;
    float probe_value;
    const bool runs =
        read_model_float_run(probe_at, probe.data() + probe.size(), &probe_value, 1) == 1;
    // Most refused forms stand after a plain 0.5, so a count of 1 shows that the run started and
    // stopped exactly there. A 0.5 after the refused token checks that the run does not skip over
    // it and carry on.
    const Case cases[] = {
        {"0.5 -0.25 0.0038015160243958235 -0.022095445543527603\n", 4},
        {"9.9999999999999995 1.0000000000000002 -3.1415927410125732 0.00010000000000000001 ", 4},
        {"0.000000000000000000000001 0.5 ", 2},  // 24 fraction digits
        {"0.5 0.0000000000000000000000001 0.5 ", 3},
        {"0.5 0.1234567890123456789 0.5 ", 3},
        {"0.5 0.12345678901234567891 0.5 ", 3},
        {"0.5 5.1234567890123456789 ", 2},
        {"0.5 5.123456789012345678 ", 2},
        {"0.5 -0.1234567890123456789012345678 0.5 ", 3},   // 31 bytes
        {"0.5 -0.12345678901234567890123456789 0.5 ", 1},  // 32: longer than the run takes
        // A float midpoint, and just above it past the digits the run converts: the rounding
        // is left to the in-place reader.
        {"1.000000059604644775390625 1.00000005960464477539062500001 0.5 ", 3},
        {"0.000012345678901234567 -0.00000000000000000001 0.5 ", 3},  // digits past 10^-20
        {"0.5\t0.5\r0.5\v0.5\f", 4},  // any white space ends a token
        {"0.5  0.5 ", 1},             // more white space: the caller skips it
        {"0.5 1e-05 0.5 ", 1},
        {"0.5 0 0.5 ", 1},
        {"0.5 12.5 0.5 ", 1},
        {"0.5 +0.5 ", 1},
        {"0.5 .5 ", 1},
        {"0.5 -.5 ", 1},
        {"0.5 0. ", 1},
        {"0.5 0.5x ", 1},
        {"0.5 0.5\x01 ", 1},  // a control byte belongs to the token
        {"0.5 0.5.5 ", 1},
        {"0.5 0.-5 ", 1},
        {"0.5 --0.5 ", 1},
        {"0.5 nan ", 1},
        {"0.5 0.1234567890123456789012345678901234567890123456789012345678901234567 ", 1},
        {"1e-05 0.5 ", 0},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        std::vector<std::string> tokens;
        std::vector<size_t> starts;
        // Splits the text the slow way, on the six white-space bytes only. A control byte such as
        // \x01 is not one of them and stays in its token, as it does for the reader.
        for (size_t at = 0; at < text.size();) {
            const size_t begin = text.find_first_not_of(" \t\n\v\f\r", at);
            if (begin == std::string::npos) break;
            const size_t end = std::min(text.find_first_of(" \t\n\v\f\r", begin), text.size());
            tokens.push_back(text.substr(begin, end - begin));
            starts.push_back(begin);
            at = end;
        }
        // The padding keeps a full window readable behind the last token. Without it the run would
        // stop early for lack of room, and the counts would not show which forms it takes.
        const std::string placed =
            std::string(kModelTokenLead, '7') + text + std::string(kModelRunWindow, 'x');
        const char* begin = placed.data() + kModelTokenLead;
        const char* at = begin;
        std::vector<float> got(tokens.size());
        const size_t taken =
            read_model_float_run(at, placed.data() + placed.size(), got.data(), tokens.size());
        ASSERT_EQ(taken, runs ? c.taken : 0) << c.text;
        // The run ends at the next token or the white space before it.
        const size_t next = taken < tokens.size() ? starts[taken] : text.size();
        ASSERT_LE(static_cast<size_t>(at - begin), next) << c.text;
        ASSERT_GE(static_cast<size_t>(at - begin),
                  taken == 0 ? 0 : starts[taken - 1] + tokens[taken - 1].size())
            << c.text;
        for (size_t i = 0; i < taken; ++i) {
            // Each value is read again on its own, with the lead bytes the in-place reader
            // expects, and must have the same bits. Since that reader is tested against the
            // general one, the run is tied to it as well.
            const std::string lead = std::string(kModelTokenLead, '7') + tokens[i];
            float want = 0;
            ASSERT_TRUE(
                parse_model_float_in_place(std::string_view(lead).substr(kModelTokenLead), want))
                << tokens[i];
            ASSERT_EQ(float_bits(got[i]), float_bits(want)) << tokens[i];
        }
    }
    // Near the end of what is readable the run reads nothing.
    const std::string near = std::string(kModelTokenLead, '7') + "0.5 0.5 0.5 ";
    const char* at = near.data() + kModelTokenLead;
    float got[3];
    // All three tokens have the right form, but only their own 12 bytes are left to read. The run
    // must take none and leave the pointer where it was, so that the caller can read them one at a
    // time from the same place.
    ASSERT_EQ(read_model_float_run(at, near.data() + near.size(), got, 3), 0u);
    ASSERT_EQ(at, near.data() + kModelTokenLead);
}

}  // namespace
}  // namespace quorvel
