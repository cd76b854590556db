// Reading and checking gather-routine descriptions.
#include "gpu/shader_recompiler/srt_walker/walk_parse.h"

namespace Shader::Srt {

// Turns a byte-coded description into a list of steps and a pool of expression nodes, or finds the
// reason to reject it. ParseWalk and ValidateWalk both go through Parser, which moves one cursor
// forward over the bytes: Run takes a step at a time and Expression recurses through its offset.
// Run returns its own failures at once, while Expression leaves its failures in `error`, which
// stops the loop before the next step.
bool IsBinary(ExprOp op) {
    switch (op) {
#define KS_WALK_BINARY_CASE(name, value) case ExprOp::name:
        KS_WALK_BINARY_OPS(KS_WALK_BINARY_CASE)
#undef KS_WALK_BINARY_CASE
        return true;
    default:
        return false;
    }
}

namespace {

class Parser {
public:
    Parser(std::span<const u8> bytes_, u32 flat_size_, ParsedWalk& out_)
        : bytes{bytes_}, flat_size{flat_size_}, out{out_} {}

    std::string_view Run() {
        if (bytes.size() > MAX_WALK_BYTES) {
            return "description larger than a routine may be";
        }
        u32 depth = 0;
        while (error.empty() && position < bytes.size()) {
            WalkStep step{};
            step.op = static_cast<WalkOp>(bytes[position++]);
            switch (step.op) {
            case WalkOp::Enter:
                // Each open table costs the generated code one push, so this bounds its stack; the
                // 17th nested Enter is refused.
                if (++depth > MAX_TABLE_DEPTH) {
                    return "tables nested too deeply";
                }
                step.offset = Expression(0);
                break;
            case WalkOp::Leave:
                // An unmatched Leave would make the generated code pop its own return address.
                if (depth == 0) {
                    return "table left that was not entered";
                }
                --depth;
                break;
            case WalkOp::Gather:
                step.offset = Expression(0);
                if (!U16(step.flat_index)) {
                    return "truncated step";
                }
                // Words 0 to 15 hold the user-data registers and may not be overwritten: with a
                // flat_size of 20, k can be 16 to 19.
                if (step.flat_index < 16 || step.flat_index >= flat_size) {
                    return "gathered word outside the flattened user data";
                }
                break;
            default:
                return "unknown step";
            }
            out.steps.push_back(step);
        }
        if (!error.empty()) {
            return error;
        }
        // A table still open here would leave its saved pointer on the stack where the routine's
        // ret expects the return address.
        return depth == 0 ? std::string_view{} : "table entered and not left";
    }

private:
    u32 Expression(u32 depth) {
        if (!error.empty()) {
            return 0;
        }
        if (depth >= MAX_EXPR_DEPTH) {
            error = "offset expression nested too deeply";
            return 0;
        }
        if (position >= bytes.size()) {
            error = "truncated offset expression";
            return 0;
        }
        ExprNode node{};
        node.op = static_cast<ExprOp>(bytes[position++]);
        u32 arity = 0;
        if (node.op == ExprOp::Imm) {
            if (!U32(node.value)) {
                error = "truncated offset expression";
            }
        } else if (node.op == ExprOp::Flat) {
            u16 k = 0;
            if (!U16(k)) {
                error = "truncated offset expression";
            } else if (k >= flat_size) {
                error = "offset read outside the flattened user data";
            }
            node.value = k;
        } else if (node.op == ExprOp::Not) {
            arity = 1;
        } else if (IsBinary(node.op)) {
            arity = 2;
        } else if (node.op == ExprOp::BitFieldUExtract) {
            arity = 3;
        } else {
            error = "unknown offset operation";
        }
        // Operands are stored before their operation, so a root comes last: IAdd of Flat 3 and Imm
        // 4 in an empty pool gives nodes 0 and 1, then 2.
        for (u32 i = 0; i < arity; ++i) {
            node.args[i] = Expression(depth + 1);
        }
        out.nodes.push_back(node);
        return static_cast<u32>(out.nodes.size() - 1);
    }

    bool U16(u16& value) {
        if (bytes.size() - position < 2) {
            return false;
        }
        value = static_cast<u16>(bytes[position] | bytes[position + 1] << 8);
        position += 2;
        return true;
    }
    bool U32(u32& value) {
        u16 lo = 0;
        u16 hi = 0;
        // Checking all four bytes first means neither U16 call can fail and a short operand leaves
        // the cursor in place.
        if (bytes.size() - position < 4) {
            return false;
        }
        U16(lo);
        U16(hi);
        value = lo | static_cast<u32>(hi) << 16;
        return true;
    }

    std::span<const u8> bytes;
    u32 flat_size;
    ParsedWalk& out;
    size_t position = 0;
    std::string_view error;
};

} // namespace

ParsedWalk ParseWalk(std::span<const u8> description, u32 flattened_bufsize_dw,
                     std::string_view& error) {
    ParsedWalk walk;
    // The error views point to string literals, so they outlive this temporary Parser.
    error = Parser{description, flattened_bufsize_dw, walk}.Run();
    return walk;
}

std::string_view ValidateWalk(std::span<const u8> description, u32 flattened_bufsize_dw) {
    std::string_view error;
    ParseWalk(description, flattened_bufsize_dw, error);
    return error;
}

} // namespace Shader::Srt
