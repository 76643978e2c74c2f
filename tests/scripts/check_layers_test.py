#!/usr/bin/env python3
"""The layer check on planted includes: each case writes one source with one include into an
empty tree and compares what the check says of it, so every rule is seen to fire and to stay
quiet where the layers allow the include."""
import importlib.util
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"
spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)

# (source under src/, the header it includes, a piece of the expected report or None)
CASES = [
    # Folder order and the named crossings.
    ("tensor/tensor.h", "ai/ai_model.h",
     "tensor may include only platform, csv, frontend, runtime, tensor"),
    # The lowest folders stand on nothing, and every core may stand on them.
    ("csv/csv_text.cpp", "frontend/byte_classes.h", "csv may include only platform, csv"),
    ("platform/cpu_paths.cpp", "csv/csv_text.h", "platform may include only platform"),
    ("tensor/cpu_kernels.cpp", "platform/cpu_paths.h", None),
    ("ai/ai_serialization.cpp", "platform/file_replace.h", None),
    ("data/frame_text.cpp", "csv/csv_text.h", None),
    ("runtime/interpreter.cpp", "stdlib/module.h", None),
    ("runtime/value.h", "backends/chunk.h", None),
    # The tensor core: nothing of the project; its bindings: the runtime.
    ("tensor/storage.h", "runtime/value.h", "the tensor core may include nothing of the project"),
    ("tensor/autograd.cpp", "frontend/byte_classes.h", "the tensor core may include nothing"),
    ("tensor/tensor_object.cpp", "runtime/module_builder.h", None),
    # The ai core: the tensor core; datasets also the value model.
    ("ai/ai_layers.h", "tensor/autograd.h", None),
    ("ai/ai_layers.h", "runtime/value.h", "the ai core may include only the ai and tensor cores"),
    ("ai/ai_dataset.h", "runtime/value.h", None),
    ("ai/ai_dataset.cpp", "frontend/byte_classes.h", None),
    ("ai/ai_dataset.cpp", "runtime/interpreter.h", "datasets the value model"),
    ("ai/ai_model.cpp", "tensor/tensor_bindings.h", "the ai core never includes the tensor bindings"),
    ("ai/ai_optimizer.cpp", "ai/ai_module.h", "the ai core never includes the ai bindings"),
    ("ai/ai_dataset_object.cpp", "runtime/module_builder.h", None),
    # The data core: the value model (frames are made of values), nothing else of the runtime.
    ("data/column.cpp", "runtime/numeric.h", None),
    ("data/frame_text.cpp", "tensor/tensor.h", None),
    ("data/column.cpp", "runtime/module_builder.h", "frames are made of values"),
    ("data/frame_text.cpp", "tensor/tensor_bindings.h", "never includes the tensor bindings"),
    ("data/data_frame.h", "data/script_binding.h", "the data core never includes the data bindings"),
    ("data/frame_object.cpp", "runtime/module_builder.h", None),
    # stdlib: the module factories of tensor, ai and data only.
    ("stdlib/subsystem_modules.cpp", "ai/ai_module.h", None),
    ("stdlib/subsystem_modules.cpp", "data/data_subsystem.h", None),
    ("stdlib/subsystem_modules.cpp", "ai/ai_dataset.h", "through its module factory only"),
    ("stdlib/csv_module.cpp", "data/data_frame.h", "through its module factory only"),
    ("stdlib/io_module.cpp", "runtime/value.h", None),
]


class PlantedIncludes(unittest.TestCase):
    def test_each_rule(self):
        for source, header, expected in CASES:
            with self.subTest(source=source, header=header), tempfile.TemporaryDirectory() as d:
                path = Path(d) / source
                path.parent.mkdir(parents=True)
                path.write_text(f'// planted\n#include "{header}"\n', encoding="utf-8")
                problems = check_layers.check(Path(d))
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertTrue(problems[0].startswith(f'src/{source}:2: includes "{header}": '),
                                    problems[0])
                    self.assertIn(expected, problems[0])


if __name__ == "__main__":
    sys.exit(unittest.main())
