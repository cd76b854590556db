#!/usr/bin/env python3
"""Writes gcn_corpus_fuzzer's seeds: RADV's code for every GLSL shader of the
differential corpus (tests/shader_corpus/glsl), compiled with and without
glslc's optimiser as the corpus test does, got and mapped to the console's
conventions as that test does (tests/shader_corpus/corpus.cpp).

    fuzz/seeds/corpus_seeds.py <ks_radv_compile> <out folder>

glslc compiles each shader at -O0 and -O (seeds <name>.O0 and <name>.O);
ks_radv_compile (a target of the plain build)
builds its pipeline on RADV's null device for the console's GCN generation
with the driver's disassembly on, whose lines end with the encoding words.
Branch offsets are filled in from the block labels, two moves in front copy
the descriptor-set pointer s[2:3] into s[100:101], and loads through s[2:3]
load through s[100:101] instead.

Each seed: the options word (device profile 0, the descriptor table's address
in user-data registers 2 and 3), COMPUTE_PGM_RSRC1, COMPUTE_PGM_RSRC2 (16
user-data registers and the shader's LDS), the workgroup size RADV reports,
the 16-word descriptor table (the corpus's uniform block, input and output
buffers, 32-bit float elements) and the code, all little-endian words.
"""
import os
import pathlib
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
GLSL = ROOT / "tests" / "shader_corpus" / "glsl"
END_OF_MODULE = "ks_radv_compile: end of module"
RADV_ENV = {
    "RADV_FORCE_FAMILY": "bonaire",
    "VK_ICD_FILENAMES": "/usr/share/vulkan/icd.d/radeon_icd.x86_64.json",
    "MESA_SHADER_CACHE_DISABLE": "true",
    "XDG_RUNTIME_DIR": "/tmp",
    "RADV_DEBUG": "shaders,llvm,nocache",
}

OPTIONS = 2 << 8  # profile 0, table address in s[2:3]
PGM_RSRC1 = 0x0F  # 64 vector registers
USER_REGISTERS = 16 << 1
COPY_LOW = 0xBEE40302  # s_mov_b32 s100, s2
COPY_HIGH = 0xBEE50303  # s_mov_b32 s101, s3
POINTER_PAIR = 50  # s[100:101] as an SMRD base
LEVELS = ("O0", "O")  # glslc's optimisation levels, as the corpus test compiles


def parse(output, count):
    """RADV's output of `count` pipelines: (code, instruction starts, workgroup size, LDS bytes)."""
    shaders = []
    shader = None
    in_code = False
    for line in output.splitlines():
        if len(shaders) == count:
            break
        if shader is None:
            shader = {"code": [], "starts": [], "size": [1, 1, 1], "lds": 0, "labels": {}, "branches": []}
        if line.startswith(END_OF_MODULE):
            for at, label in shader["branches"]:
                distance = shader["labels"][label] - at - 1
                shader["code"][at] = (shader["code"][at] & 0xFFFF0000) | (distance & 0xFFFF)
            shaders.append(shader)
            shader = None
            in_code = False
        elif line.startswith("workgroup-size:"):
            shader["size"] = [int(v) for v in line.split(":", 1)[1].split(",")]
        elif line.startswith("shared-size:"):
            shader["lds"] = int(line.split(":", 1)[1])
        elif line.startswith("disasm:"):
            in_code = True
            shader.update(code=[], starts=[], labels={}, branches=[])
        elif in_code:
            if line and line[0] != "\t" and line.endswith(":"):
                shader["labels"][line[:-1]] = len(shader["code"])
                continue
            semicolon = line.rfind(";")
            if not line or line[0] != "\t" or semicolon < 0:
                continue
            label = line.find(".L")
            if 0 <= label < semicolon:
                end = label + 2
                while end < len(line) and line[end] not in " \t,":
                    end += 1
                shader["branches"].append((len(shader["code"]), line[label + 2:end]))
            shader["starts"].append(len(shader["code"]))
            shader["code"] += [int(word, 16) for word in line[semicolon + 1:].split()]
    if len(shaders) != count:
        sys.exit(f"RADV's output ends after {len(shaders)} of {count} pipelines:\n{output}")
    return shaders


def console_code(shader):
    mapped = [COPY_LOW, COPY_HIGH] + shader["code"]
    for start in shader["starts"]:
        word = mapped[start + 2]
        if (word >> 27) == 0x18 and ((word >> 9) & 0x3F) == 1:  # SMRD with sbase s[2:3]
            mapped[start + 2] = (word & ~(0x3F << 9)) | (POINTER_PAIR << 9)
    return mapped


def buffer_descriptor(base, size):
    # base, num_records = bytes, dst_sel xyzw, nfmt Float (7), dfmt Format32 (4)
    return [base & 0xFFFFFFFF, (base >> 32) & 0xFF, size,
            4 | 5 << 3 | 6 << 6 | 7 << 9 | 7 << 12 | 4 << 15]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: corpus_seeds.py <ks_radv_compile> <out folder>")
    radv_compile, out = sys.argv[1], pathlib.Path(sys.argv[2])
    sources = sorted(GLSL.glob("*.comp"))
    table = (buffer_descriptor(0x100000, 16 * 4) + buffer_descriptor(0x101000, 512 * 4) +
             buffer_descriptor(0x102000, 256 * 4) + [0] * 4)
    with tempfile.TemporaryDirectory() as scratch:
        modules = []
        names = []
        for source in sources:
            for level in LEVELS:
                module = pathlib.Path(scratch) / f"{source.stem}.{level}.spv"
                subprocess.run(["glslc", "-fshader-stage=comp", "--target-env=vulkan1.2",
                                f"-{level}", str(source), "-o", str(module)], check=True)
                modules.append(str(module))
                names.append(f"{source.stem}.{level}")
        result = subprocess.run([radv_compile] + modules, env={**os.environ, **RADV_ENV},
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            sys.exit("RADV fails:\n" + result.stdout)
    out.mkdir(parents=True, exist_ok=True)
    for name, shader in zip(names, parse(result.stdout, len(modules))):
        lds_blocks = (shader["lds"] + 511) // 512
        words = [OPTIONS, PGM_RSRC1, USER_REGISTERS | lds_blocks << 15] + shader["size"]
        words += table + console_code(shader)
        (out / name).write_bytes(struct.pack(f"<{len(words)}I", *words))
    print(f"{len(modules)} seeds from {len(sources)} sources in {out}")


if __name__ == "__main__":
    main()
