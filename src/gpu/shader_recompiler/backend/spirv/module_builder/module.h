#pragma once

// A SPIR-V module under construction. Declarations (capabilities, types,
// constants, variables, decorations, names) may be added at any time and land
// in their own section; instructions are appended to the function being
// written. Assemble() lays the sections out in the order SPIR-V prescribes.
//
// Misuse that would produce a broken module (an instruction outside a
// function, a deferred phi never completed, a constant that does not fit its
// type) throws std::logic_error or one of its kin.

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <spirv/unified1/AMD_gcn_shader.h>
#include <spirv/unified1/AMD_shader_explicit_vertex_parameter.h>
#include <spirv/unified1/AMD_shader_trinary_minmax.h>
#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/NonSemanticDebugPrintf.h>
#include <spirv/unified1/spirv.hpp11>
#include <tsl/robin_map.h>

#include "gpu/shader_recompiler/backend/spirv/module_builder/id.h"
#include "gpu/shader_recompiler/backend/spirv/module_builder/operands.h"

namespace Shader::Backend::SPIRV {

/// One incoming edge of a phi: the value and the block it comes from.
struct PhiOperand {
    Id value;
    Id parent;
};

class Module {
public:
    /// version: the version word, e.g. 0x00010500 for SPIR-V 1.5.
    explicit Module(std::uint32_t version = 0x00010000);

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&&) = default;
    Module& operator=(Module&&) = default;
    ~Module();

    std::uint32_t Version() const noexcept {
        return version_;
    }
    /// One past the highest id handed out so far.
    std::uint32_t Bound() const noexcept {
        return next_id_;
    }

    /// The finished module's words. Fails when a deferred phi still lacks
    /// values or a function is still open.
    std::vector<std::uint32_t> Assemble() const;

    // ---- Module header -----------------------------------------------------
    void AddCapability(spv::Capability capability);
    void AddExtension(std::string_view name);
    void SetMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory);
    /// The interface list may name a variable twice; it is written once.
    void AddEntryPoint(spv::ExecutionModel model, Id function, std::string_view name,
                       std::span<const Id> interfaces);

    template <typename... Literals>
    void AddExecutionMode(Id entry_point, spv::ExecutionMode mode, const Literals&... literals) {
        Write(execution_modes_, spv::Op::OpExecutionMode, entry_point, mode, literals...);
    }
    template <typename... Ids>
    void AddExecutionModeId(Id entry_point, spv::ExecutionMode mode, const Ids&... operands) {
        Write(execution_modes_, spv::Op::OpExecutionModeId, entry_point, mode, operands...);
    }

    // Extended instruction sets, imported on first use.
#define KS_SPV_EXT_SET(Set, ImportName, Extension) Id Get##Set();
#include "gpu/shader_recompiler/backend/spirv/module_builder/ext_inst_table.inc"
#undef KS_SPV_EXT_SET

    // ---- Debug information ----------------------------------------------------
    /// OpName; returns the target so that calls can be chained.
    Id Name(Id target, std::string_view name);
    void MemberName(Id struct_type, std::uint32_t member, std::string_view name);
    /// OpString, one per distinct text.
    Id String(std::string_view text);

    // ---- Annotations ---------------------------------------------------------
    template <typename... Literals>
    Id Decorate(Id target, spv::Decoration decoration, const Literals&... literals) {
        Write(annotations_, spv::Op::OpDecorate, target, decoration, literals...);
        return target;
    }
    template <typename... Literals>
    Id MemberDecorate(Id struct_type, std::uint32_t member, spv::Decoration decoration,
                      const Literals&... literals) {
        Write(annotations_, spv::Op::OpMemberDecorate, struct_type, member, decoration,
              literals...);
        return struct_type;
    }

    // ---- Types (each declared once) ---------------------------------------------
    Id TypeVoid();
    Id TypeBool();
    Id TypeInt(std::uint32_t width, bool is_signed);
    Id TypeSInt(std::uint32_t width) {
        return TypeInt(width, true);
    }
    Id TypeUInt(std::uint32_t width) {
        return TypeInt(width, false);
    }
    Id TypeFloat(std::uint32_t width);
    Id TypeVector(Id component_type, std::uint32_t count);
    Id TypeMatrix(Id column_type, std::uint32_t count);
    /// length: an integer constant id.
    Id TypeArray(Id element_type, Id length);
    Id TypeRuntimeArray(Id element_type);
    Id TypeStruct(std::span<const Id> members);
    template <typename... Members>
        requires(std::same_as<Members, Id> && ...)
    Id TypeStruct(Members... members) {
        const std::array<Id, sizeof...(Members)> list{members...};
        return TypeStruct(std::span<const Id>{list});
    }
    /// A structure never shared with another declaration of the same members,
    /// for blocks that need decorations of their own.
    Id TypeStructDistinct(std::span<const Id> members);
    Id TypePointer(spv::StorageClass storage_class, Id pointee);
    Id TypeFunction(Id return_type, std::span<const Id> parameters);
    template <typename... Params>
        requires(std::same_as<Params, Id> && ...)
    Id TypeFunction(Id return_type, Params... parameters) {
        const std::array<Id, sizeof...(Params)> list{parameters...};
        return TypeFunction(return_type, std::span<const Id>{list});
    }
    /// depth: 0 no, 1 yes, 2 unknown; sampled: 1 with a sampler, 2 storage.
    Id TypeImage(Id sampled_type, spv::Dim dim, std::uint32_t depth, bool arrayed,
                 bool multisampled, std::uint32_t sampled, spv::ImageFormat format);
    Id TypeSampler();
    Id TypeSampledImage(Id image_type);

    // ---- Constants (each declared once) -----------------------------------------
    Id ConstantTrue(Id bool_type);
    Id ConstantFalse(Id bool_type);
    /// Integer constants of an integer type of 8 to 64 bits. The value must
    /// fit the width, read as signed or as unsigned.
    Id Constant(Id type, std::uint32_t value);
    Id Constant(Id type, std::int32_t value);
    Id Constant(Id type, std::uint64_t value);
    Id Constant(Id type, std::int64_t value);
    /// Float constants of a float type of 16, 32 or 64 bits (converted to
    /// the type's width).
    Id Constant(Id type, float value);
    Id Constant(Id type, double value);
    Id ConstantComposite(Id type, std::span<const Id> constituents);
    template <typename... Constituents>
        requires(std::same_as<Constituents, Id> && ...)
    Id ConstantComposite(Id type, Constituents... constituents) {
        const std::array<Id, sizeof...(Constituents)> list{constituents...};
        return ConstantComposite(type, std::span<const Id>{list});
    }
    Id ConstantNull(Id type);
    /// An undefined value of the type, declared once.
    Id OpUndef(Id type);

    // ---- Variables ---------------------------------------------------------
    /// A module-scope variable; pointer_type must point into storage_class.
    Id AddGlobalVariable(Id pointer_type, spv::StorageClass storage_class, Id initializer = {});
    /// A variable of the open function; it is placed at the top of the
    /// function's first block wherever the call happens.
    Id AddLocalVariable(Id pointer_type, spv::StorageClass storage_class = spv::StorageClass::Function,
                        Id initializer = {});

    // ---- Functions and blocks ------------------------------------------------
    Id OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type);
    Id OpFunctionParameter(Id type);
    void OpFunctionEnd();
    /// Reserves a label id without placing it (branch targets ahead).
    Id OpLabel();
    /// Places a reserved label: the block begins here.
    Id AddLabel(Id label);
    /// Reserves and places a label.
    Id AddLabel() {
        return AddLabel(OpLabel());
    }
    /// A fresh id, for forward references resolved by the caller.
    Id ReserveId() {
        return Id{next_id_++};
    }

    // ---- Phis whose values are known only later ---------------------------------
    /// OpPhi with the given parent labels and no values yet.
    Id DeferredOpPhi(Id result_type, std::span<const Id> parents);
    /// Completes every deferred phi, in creation order. For each operand the
    /// callback gets (operand index, recorded parent) and returns either the
    /// value Id (parent unchanged) or a PhiOperand (value and new parent).
    template <typename Callback>
    void PatchDeferredPhi(Callback&& callback) {
        for (const DeferredPhi& phi : deferred_phis_) {
            for (std::uint32_t i = 0; i < phi.count; ++i) {
                std::uint32_t* pair = code_.data() + phi.operands_at + 2 * std::size_t{i};
                const Id parent{pair[1]};
                using Result = std::invoke_result_t<Callback&, std::size_t, Id>;
                if constexpr (std::is_same_v<Result, PhiOperand>) {
                    const PhiOperand operand = callback(std::size_t{i}, parent);
                    pair[0] = operand.value.value;
                    pair[1] = operand.parent.value;
                } else {
                    static_assert(std::is_same_v<Result, Id>,
                                  "the phi callback returns Id or PhiOperand");
                    pair[0] = Id{callback(std::size_t{i}, parent)}.value;
                }
            }
        }
    }

    // ---- Instructions --------------------------------------------------------
    /// Any instruction with a result type and a result id.
    template <typename... Operands>
    Id EmitTyped(spv::Op op, Id result_type, const Operands&... operands) {
        const Id result{next_id_++};
        Write(Code(), op, result_type, result, operands...);
        return result;
    }
    /// Any instruction without a result.
    template <typename... Operands>
    void EmitVoid(spv::Op op, const Operands&... operands) {
        Write(Code(), op, operands...);
    }

#define KS_SPV_TYPED(Name)                                                                         \
    template <typename... Operands>                                                                \
    Id Op##Name(Id result_type, const Operands&... operands) {                                     \
        return EmitTyped(spv::Op::Op##Name, result_type, operands...);                             \
    }
#define KS_SPV_VOID(Name)                                                                          \
    template <typename... Operands>                                                                \
    void Op##Name(const Operands&... operands) {                                                   \
        EmitVoid(spv::Op::Op##Name, operands...);                                                  \
    }
#include "gpu/shader_recompiler/backend/spirv/module_builder/instruction_table.inc"
#undef KS_SPV_TYPED
#undef KS_SPV_VOID

#define KS_SPV_EXT_INST(Set, Name, Number)                                                         \
    template <typename... Operands>                                                                \
    Id Op##Name(Id result_type, const Operands&... operands) {                                     \
        return OpExtInst(result_type, Get##Set(), static_cast<std::uint32_t>(Number), operands...);  \
    }
#include "gpu/shader_recompiler/backend/spirv/module_builder/ext_inst_table.inc"
#undef KS_SPV_EXT_INST

private:
    struct DeferredPhi {
        std::size_t operands_at; ///< index in code_ of the first value word
        std::uint32_t count;
    };
    struct VariableInsertion {
        std::size_t at; ///< index in code_ where the function's variables go
        Words words;
    };
    struct ScalarInfo {
        bool is_float;
        bool is_signed;
        std::uint32_t width;
    };
    struct WordsHash {
        std::size_t operator()(const Words& words) const noexcept;
    };
    enum class ExtSet : std::uint32_t {
#define KS_SPV_EXT_SET(Set, ImportName, Extension) Set,
#include "gpu/shader_recompiler/backend/spirv/module_builder/ext_inst_table.inc"
#undef KS_SPV_EXT_SET
        Count,
    };

    template <typename... Operands>
    static void Write(Words& out, spv::Op op, const Operands&... operands) {
        const std::size_t start = out.size();
        out.push_back(0);
        (PutOperand(out, operands), ...);
        Seal(out, start, op);
    }
    static void Seal(Words& out, std::size_t start, spv::Op op);

    Words& Code();
    Id ImportExtSet(ExtSet set, std::string_view import_name, std::string_view extension);
    /// Declares op with the operands in key_ (result id excluded) once.
    Id Declare(spv::Op op, bool has_result_type);
    Id IntegerConstant(Id type, std::uint64_t bits, bool value_negative);
    const ScalarInfo& Scalar(Id type) const;

    std::uint32_t version_;
    std::uint32_t next_id_ = 1;

    Words capabilities_;
    Words extensions_;
    Words ext_imports_;
    Words memory_model_;
    Words entry_points_;
    Words execution_modes_;
    Words debug_strings_;
    Words debug_names_;
    Words annotations_;
    Words declarations_;
    Words code_;

    std::vector<std::uint32_t> declared_capabilities_;
    std::vector<std::string> declared_extensions_;
    std::array<Id, static_cast<std::size_t>(ExtSet::Count)> ext_sets_{};
    tsl::robin_map<Words, Id, WordsHash> declared_;
    tsl::robin_map<std::uint32_t, ScalarInfo> scalars_;
    Words key_;

    bool in_function_ = false;
    bool function_has_label_ = false;
    std::size_t variables_at_ = 0;
    Words function_variables_;
    std::vector<VariableInsertion> variable_insertions_;
    std::vector<DeferredPhi> deferred_phis_;
};

} // namespace Shader::Backend::SPIRV
