// Functions, blocks, function variables and deferred phis.

#include <stdexcept>

#include "gpu/shader_recompiler/backend/spirv/module_builder/module.h"

namespace Shader::Backend::SPIRV {

// From here until OpFunctionEnd, Code() accepts instructions. Functions are appended to one word
// stream, so they cannot nest, and the label and variable state starts afresh for each.
Id Module::OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type) {
    if (in_function_) {
        throw std::logic_error("SPIR-V function begun inside another function");
    }
    in_function_ = true;
    function_has_label_ = false;
    function_variables_.clear();
    const Id id{next_id_++};
    Write(code_, spv::Op::OpFunction, result_type, id, control, function_type);
    return id;
}

Id Module::OpFunctionParameter(Id type) {
    if (function_has_label_) {
        throw std::logic_error("SPIR-V function parameter after the first block");
    }
    return EmitTyped(spv::Op::OpFunctionParameter, type);
}

void Module::OpFunctionEnd() {
    // Code() throws here when no function is open.
    Write(Code(), spv::Op::OpFunctionEnd);
    if (!function_variables_.empty()) {
        if (!function_has_label_) {
            throw std::logic_error("SPIR-V function variables in a function without blocks");
        }
        // The variables are kept with their position and not inserted into code_, because shifting
        // the words would invalidate the indices held by deferred phis.
        variable_insertions_.push_back({variables_at_, std::move(function_variables_)});
        function_variables_ = {};
    }
    in_function_ = false;
}

Id Module::OpLabel() {
    return Id{next_id_++};
}

Id Module::AddLabel(Id label) {
    Write(Code(), spv::Op::OpLabel, label);
    // Only the first label sets the position, taken after the label's words, so variables land
    // directly behind it.
    if (!function_has_label_) {
        function_has_label_ = true;
        variables_at_ = code_.size();
    }
    return label;
}

// Variables gather in a buffer of their own, so this may be called before the first label or from
// any later block.
Id Module::AddLocalVariable(Id pointer_type, spv::StorageClass storage_class, Id initializer) {
    if (!in_function_) {
        throw std::logic_error("SPIR-V function variable outside a function");
    }
    if (storage_class != spv::StorageClass::Function) {
        throw std::invalid_argument("SPIR-V function variables have storage class Function");
    }
    const Id id{next_id_++};
    if (initializer) {
        Write(function_variables_, spv::Op::OpVariable, pointer_type, id, storage_class,
              initializer);
    } else {
        Write(function_variables_, spv::Op::OpVariable, pointer_type, id, storage_class);
    }
    return id;
}

// Each value word starts as 0, an id that is never handed out, so Assemble can tell which operands
// were not filled in.
Id Module::DeferredOpPhi(Id result_type, std::span<const Id> parents) {
    Words& code = Code();
    const Id result{next_id_++};
    const std::size_t start = code.size();
    code.push_back(0);
    code.push_back(result_type.value);
    code.push_back(result.value);
    // An index survives the growth of code_, where a pointer would not. For a phi starting at word
    // 100 this is 103, with parents at 104, 106 and so on.
    const std::size_t operands_at = code.size();
    for (const Id parent : parents) {
        code.push_back(0); // value, filled in by PatchDeferredPhi
        code.push_back(parent.value);
    }
    Seal(code, start, spv::Op::OpPhi);
    deferred_phis_.push_back({operands_at, static_cast<std::uint32_t>(parents.size())});
    return result;
}

} // namespace Shader::Backend::SPIRV
