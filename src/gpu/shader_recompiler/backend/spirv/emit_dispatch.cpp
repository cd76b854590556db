// The switch is generated from the IR's opcode table: every opcode gets a case
// that converts the instruction's arguments for its bound emitter.

#include "gpu/shader_recompiler/backend/spirv/emit_dispatch.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/value.h"

namespace Shader::Backend::SPIRV {
namespace {

// Turns an IR instruction into a call of the emitter bound to its opcode and stores the returned
// Id as the instruction's definition. EmitInst selects a Dispatch instantiation, and Invoke and
// Call deduce the emitter's parameter list from its function pointer. Each parameter's type then
// decides how the matching IR argument is converted, so changing an emitter's signature changes
// what it receives without an edit here. A parameter type not handled below needs a new branch.
template <typename Param>
auto ConvertArg(EmitContext& ctx, const IR::Value& arg) {
    using T = std::remove_cvref_t<Param>;
    if constexpr (std::is_same_v<T, Id>) {
        return ctx.Def(arg);
    } else if constexpr (std::is_same_v<T, IR::Value>) {
        return IR::Value{arg};
    } else if constexpr (std::is_same_v<T, u32>) {
        // Such operands end up as literals or indices during emission, so a value known only when
        // the shader runs cannot be used.
        if (arg.Type() != IR::Type::U32 || !arg.IsImmediate()) {
            throw EmitError("An operand that must be an immediate u32 is not one");
        }
        return arg.U32();
    } else if constexpr (std::is_same_v<T, IR::Attribute>) {
        return arg.Attribute();
    } else if constexpr (std::is_same_v<T, IR::Patch>) {
        return arg.Patch();
    } else {
        // T is never void here, so this fails the build for an unhandled type; depending on T
        // keeps it silent until that branch is instantiated.
        static_assert(std::is_same_v<T, void>, "emitter parameter type without conversion");
    }
}

template <typename... Params>
constexpr bool TakesInst() {
    // The empty list is handled apart because an empty tuple has no element 0 to inspect.
    if constexpr (sizeof...(Params) == 0) {
        return false;
    } else {
        return std::is_same_v<std::tuple_element_t<0, std::tuple<Params...>>, IR::Inst*>;
    }
}

template <typename Param, std::size_t I, std::size_t Offset>
auto Argument(EmitContext& ctx, IR::Inst* inst) {
    if constexpr (std::is_same_v<Param, IR::Inst*>) {
        return inst;
    } else {
        // A leading instruction parameter takes no IR argument, so later positions shift by one.
        // For EmitDebugPrint, format is parameter 1 and reads argument 0.
        return ConvertArg<Param>(ctx, inst->Arg(I - Offset));
    }
}

template <typename... Params, std::size_t... I>
Id Call(Id (*emitter)(EmitContext&, Params...), EmitContext& ctx, IR::Inst* inst,
        std::index_sequence<I...>) {
    constexpr std::size_t offset = TakesInst<Params...>() ? 1 : 0;
    // Only a shortage is an error. Extra IR arguments are ignored, which lets EmitPhi take just
    // the instruction whatever its number of predecessors. Adding the offset on the left avoids an
    // unsigned subtraction that could wrap.
    if (inst->NumArgs() + offset < sizeof...(Params)) {
        throw EmitError(fmt::format("{} has {} arguments, its emitter takes {}",
                                    IR::NameOf(inst->GetOpcode()), inst->NumArgs(),
                                    sizeof...(Params) - offset));
    }
    return emitter(ctx, Argument<Params, I, offset>(ctx, inst)...);
}

template <typename... Params>
void Invoke(Id (*emitter)(EmitContext&, Params...), EmitContext& ctx, IR::Inst* inst) {
    const Id result = Call(emitter, ctx, inst, std::index_sequence_for<Params...>{});
    // Runs for each emitter, so instructions without a result get the empty Id's value as their
    // definition.
    inst->SetDefinition(result.value);
}

template <IR::Opcode op>
void Dispatch(EmitContext& ctx, IR::Inst* inst) {
    // An opcode without a bound emitter still compiles and throws only when a shader actually uses
    // it.
    if constexpr (requires { EmitterOf<op>::function; }) {
        Invoke(EmitterOf<op>::function, ctx, inst);
    } else {
        throw EmitError(fmt::format("No SPIR-V emitter for {}", IR::NameOf(op)));
    }
}

} // namespace

void EmitInst(EmitContext& ctx, IR::Inst* inst) {
    switch (inst->GetOpcode()) {
#define OPCODE(name, ...)                                                                          \
    case IR::Opcode::name:                                                                         \
        return Dispatch<IR::Opcode::name>(ctx, inst);
#include "gpu/shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    }
    // Each case returns, so this is reached only by a value outside the opcode table.
    throw EmitError(fmt::format("Invalid opcode {}", static_cast<u32>(inst->GetOpcode())));
}

} // namespace Shader::Backend::SPIRV
