// Phi webs (strongly connected groups of phis) left by GCN code that keeps a
// value in registers across loops in whatever form the last instruction gave
// it. A conversion every input of a web went through (a bit cast, a pack, an
// element extract) is hoisted out through the phis, once after them; webs of
// the same shape in the same blocks over the same inputs are merged.

#include <unordered_map>
#include <vector>

#include "gpu/shader_recompiler/ir/work_bound.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/passes/lane_passes.h"
#include "gpu/shim/assert.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Keeps the mix from sticking at zero: combining a hash of 0 with a value of 0 gives this
// constant, so leading zeros still count.
constexpr u64 kGolden = 0x9e3779b9;

// The result depends on the order of the values, so the same operands in other phi positions
// usually hash differently. Unsigned overflow just wraps.
u64 Combine(u64 h, u64 v) {
    return h ^ ((h << 12) + (h >> 4) + kGolden + v);
}

// These operations take a second argument, the element index, so two of them match only if their
// indices do too. HasCommonOp accepts them without asking CanHoist.
bool IsExtract(Opcode op) {
    return op == Opcode::CompositeExtractU32x2 || op == Opcode::CompositeExtractU32x3 ||
           op == Opcode::CompositeExtractU32x4;
}

/// Whether a one-argument op can move after the phis, its argument carried
/// through them instead: the argument is of a type phis and virtual
/// registers carry (not the name of a register or patch constant, as
/// GetUserData takes, nor a half, 64-bit float or float vector, as packs
/// and conversions from them take), and the op has no side effect (its
/// instances in the predecessors stay and would run once more after the
/// phis).
bool CanHoist(Opcode op) {
    if (IR::MayHaveSideEffects(op)) {
        return false;
    }
    switch (IR::ArgTypeOf(op, 0)) {
    case IR::Type::U1:
    case IR::Type::U32:
    case IR::Type::U64:
    case IR::Type::F32:
    case IR::Type::U32x2:
    case IR::Type::U32x3:
    case IR::Type::U32x4:
        return true;
    default:
        return false;
    }
}

// The operation shared by a web's outside inputs. Void means none has been found yet; the index
// counts only for element extracts and is 0 otherwise.
struct CommonOp {
    Opcode op = Opcode::Void;
    u32 index = 0;
};

// One strongly connected group of phis. The order of `phis` matters: IsSameAs pairs the members of
// two webs by position. `queued` keeps a web from being on the folding stack twice, and `merged`
// marks one whose outside uses have moved to another web.
struct Web {
    std::vector<IR::Inst*> phis;
    bool queued = false;
    bool merged = false;
};

// Splits the phis into webs once, at construction. Folding and merging rewrite operands but don't
// regroup the phis, so web numbers stay valid for the whole pass.
class PhiWebs {
public:
    explicit PhiWebs(const std::vector<IR::Inst*>& all) {
        Find(all);
    }

    std::vector<Web> webs;
    std::unordered_map<const IR::Inst*, u32> web_of;

    // Gives -1 for an immediate or an instruction that isn't a phi in a web. The signed 64-bit
    // result keeps that apart from each u32 web number in comparisons.
    s64 WebOf(const IR::Value& value) const {
        const auto found = web_of.find(value.TryInst());
        return found == web_of.end() ? -1 : found->second;
    }

    // Looks at the inputs that enter the web from outside and skips links between its own phis.
    // With p = phi(cast a, q) and q = phi(p, cast b), the answer is the cast. An immediate or a
    // phi of another web refuses the whole web, since there is no operation on it to lift.
    bool HasCommonOp(u32 web, CommonOp& common) const {
        common = {};
        for (IR::Inst* phi : webs[web].phis) {
            for (const auto& [block, operand] : phi->PhiArgs()) {
                if (operand.IsImmediate()) {
                    return false;
                }
                IR::Inst* inst = operand.Inst();
                if (inst->IsPhi()) {
                    if (WebOf(operand) != web) {
                        return false;
                    }
                    continue;
                }
                const Opcode op = inst->GetOpcode();
                const u32 index = IsExtract(op) && inst->Arg(1).IsImmediate() ? inst->Arg(1).U32() : 0;
                if (common.op == Opcode::Void) {
                    // The first outside input chooses the operation. An extract is let past the
                    // one-argument test because its second argument is the index, which must be a
                    // constant to be repeated after the phis.
                    if (!IsExtract(op) && (inst->NumArgs() != 1 || op == Opcode::InverseBallot ||
                                           !CanHoist(op))) {
                        return false;
                    }
                    if (IsExtract(op) && !inst->Arg(1).IsImmediate()) {
                        return false;
                    }
                    common = {op, index};
                } else if (op != common.op || index != common.index) {
                    return false;
                }
            }
        }
        // A web whose phis read just each other, or have no inputs, ends here with Void and so has
        // nothing to fold.
        return common.op != Opcode::Void;
    }

    // Needs HasCommonOp to have just succeeded for this web, since it takes the operands to be
    // instructions without checking. It turns p = phi(cast a, cast b) into p = phi(a, b) followed
    // by one cast of p, and gives that cast to the readers outside the web.
    void FoldCommonOp(u32 web, const CommonOp& common) {
        for (IR::Inst* phi : webs[web].phis) {
            for (size_t i = 0; i < phi->PhiArgs().size(); ++i) {
                const IR::Value operand = phi->PhiArgs()[i].second;
                IR::Inst* inst = operand.Inst();
                // A phi operand belongs to this same web, so it is itself changed to carry the
                // unconverted value and the link can stay.
                if (!inst->IsPhi()) {
                    phi->SetArg(i, inst->Arg(0));
                }
            }
            // A phi's flags hold its type, which is now that of the operation's argument. The
            // whole web is retyped in this one call, so its phis agree again on return.
            phi->SetFlags(static_cast<u32>(IR::ArgTypeOf(common.op, 0)));
            // The phi no longer carries its register's value: it becomes a
            // virtual register of its new type when phis are lowered.
            phi->SetTag(IR::EMPTY_REG_TAG);
            // The uses are copied before the new instruction exists. SetArg changes the list being
            // walked, and a list taken later would include the new instruction's own use of the
            // phi, making it its own argument.
            std::vector<std::pair<IR::Inst*, u32>> uses;
            for (const IR::Use& use : phi->Uses()) {
                // Links inside the web must keep the raw value; converting them would apply the
                // operation again on each trip round the loop.
                if (use.user->IsPhi() && WebOf(IR::Value{use.user}) == web) {
                    continue;
                }
                uses.emplace_back(use.user, use.operand);
            }
            if (uses.empty()) {
                continue;
            }
            IR::Block* block = phi->GetParent();
            // Phis have to stay together at the head of the block, so the new instruction goes
            // behind the last of them.
            auto after = block->begin();
            while (after != block->end() && after->IsPhi()) {
                ++after;
            }
            IR::Inst* instance =
                IsExtract(common.op)
                    ? &*block->PrependNewInst(after, common.op,
                                              {IR::Value{phi}, IR::Value{common.index}})
                    : &*block->PrependNewInst(after, common.op, {IR::Value{phi}});
            for (const auto& [user, operand] : uses) {
                user->SetArg(operand, IR::Value{instance});
            }
        }
    }

    // Sorts webs into groups worth comparing. Webs that IsSameAs accepts must hash alike, or they
    // would never meet, so an outside operand counts as a bare 0 whichever instruction it is.
    // Merging swaps one outside phi for another, which leaves the hash as it was.
    u64 StructureHash(u32 web) const {
        const Web& w = webs[web];
        u64 h = w.phis.size() + kGolden;
        for (IR::Inst* phi : w.phis) {
            h = Combine(h, reinterpret_cast<uintptr_t>(phi->GetParent()));
            for (const auto& [block, operand] : phi->PhiArgs()) {
                h = Combine(h, operand.IsImmediate() ? 1 : 0);
                if (operand.IsImmediate()) {
                    h = Combine(h, operand.Hash());
                } else if (!operand.Inst()->IsPhi()) {
                    h = Combine(h, 0);
                } else if (WebOf(operand) == web) {
                    h = Combine(h, 1);
                    h = Combine(h, Position(web, operand.Inst()));
                } else {
                    h = Combine(h, 0);
                }
            }
        }
        return h;
    }

    // Pairs the phis of both webs by position and their operands by index. Webs of the same shape
    // whose members were listed in another order can come out as different, which costs a merge
    // but does no harm.
    bool IsSameAs(u32 a, u32 b) const {
        const Web& wa = webs[a];
        const Web& wb = webs[b];
        if (wa.phis.size() != wb.phis.size()) {
            return false;
        }
        for (size_t k = 0; k < wa.phis.size(); ++k) {
            const IR::Inst* pa = wa.phis[k];
            const IR::Inst* pb = wb.phis[k];
            if (pa->GetParent() != pb->GetParent() || pa->PhiArgs().size() != pb->PhiArgs().size()) {
                return false;
            }
            for (size_t i = 0; i < pa->PhiArgs().size(); ++i) {
                const IR::Value x = pa->PhiArgs()[i].second;
                const IR::Value y = pb->PhiArgs()[i].second;
                if (x.IsImmediate() || y.IsImmediate()) {
                    if (!(x.IsImmediate() && y.IsImmediate() && x.Hash() == y.Hash())) {
                        return false;
                    }
                    continue;
                }
                IR::Inst* ix = x.Inst();
                IR::Inst* iy = y.Inst();
                if (ix->GetOpcode() != iy->GetOpcode()) {
                    return false;
                }
                if (!ix->IsPhi()) {
                    // Instructions outside the webs must be the very same one, not just equal.
                    // This is why MergeRepeatedCasts runs after operands change.
                    if (ix != iy) {
                        return false;
                    }
                    continue;
                }
                if (ix->Flags<u32>() != iy->Flags<u32>()) {
                    return false;
                }
                // Two phi operands agree either when each points into its own web at the same
                // position or when both are one phi of a third web. For p = phi(x, p) and q =
                // phi(x, q), the self-links both sit at position 0, so the webs match.
                const bool own = WebOf(x) == a && WebOf(y) == b &&
                                 Position(a, ix) == Position(b, iy);
                const bool shared = ix == iy && WebOf(x) != a && WebOf(x) != b;
                if (!own && !shared) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    u64 Position(u32 web, const IR::Inst* phi) const {
        const auto& phis = webs[web].phis;
        for (size_t i = 0; i < phis.size(); ++i) {
            if (phis[i] == phi) {
                return i;
            }
        }
        return phis.size();
    }

    // Tarjan's algorithm for strongly connected components, following each phi to its phi
    // operands. It keeps its own stack of frames instead of recursing, so a long chain of phis
    // can't exhaust the call stack. A web gets its number after the webs it reads from.
    void Find(const std::vector<IR::Inst*>& all) {
        // `index` is the order of first visit, `low` the smallest index found reachable so far,
        // and `on_stack` tells that the phi has no web yet.
        struct NodeState {
            u32 index;
            u32 low;
            bool on_stack;
        };
        std::unordered_map<IR::Inst*, NodeState> state;
        state.reserve(all.size());
        std::vector<IR::Inst*> component;
        struct Frame {
            IR::Inst* phi;
            size_t next;
        };
        u32 counter = 0;
        for (IR::Inst* root : all) {
            if (state.contains(root)) {
                continue;
            }
            std::vector<Frame> frames{{root, 0}};
            state[root] = {counter, counter, true};
            ++counter;
            component.push_back(root);
            while (!frames.empty()) {
                IR::WorkBound::Charge("Phi simplification");
                // Pushing a frame can move the vector and leave this reference dangling. So `next`
                // is advanced before the push, and the frame isn't touched after it.
                Frame& frame = frames.back();
                IR::Inst* phi = frame.phi;
                if (frame.next < phi->PhiArgs().size()) {
                    IR::Inst* next = phi->PhiArgs()[frame.next++].second.TryInst();
                    if (next == nullptr || !next->IsPhi()) {
                        continue;
                    }
                    const auto found = state.find(next);
                    if (found == state.end()) {
                        state[next] = {counter, counter, true};
                        ++counter;
                        component.push_back(next);
                        frames.push_back({next, 0});
                    } else if (found->second.on_stack) {
                        state[phi].low = std::min(state[phi].low, found->second.index);
                    }
                    continue;
                }
                NodeState& own = state[phi];
                // Nothing visited earlier can be reached, so this phi and those stacked above it
                // form a web. If p and q read each other and p came first, q's low drops to 0 and
                // q waits; then p takes both, in the order q, p. A phi on no cycle becomes a web
                // of one.
                if (own.low == own.index) {
                    Web web;
                    IR::Inst* member = nullptr;
                    do {
                        member = component.back();
                        component.pop_back();
                        state[member].on_stack = false;
                        web.phis.push_back(member);
                    } while (member != phi);
                    const u32 number = static_cast<u32>(webs.size());
                    for (IR::Inst* m : web.phis) {
                        web_of[m] = number;
                    }
                    webs.push_back(std::move(web));
                }
                const u32 low = own.low;
                frames.pop_back();
                if (!frames.empty()) {
                    NodeState& parent = state[frames.back().phi];
                    parent.low = std::min(parent.low, low);
                }
            }
        }
    }
};

} // namespace

// Within one block, points the users of a repeated cast at the first one with the same argument.
// The first comes earlier in the block, so it is defined wherever the later one was. Merging two
// webs creates such repeats, since casts of either phi then read the same one.
void MergeRepeatedCasts(IR::Block* block) {
    std::vector<IR::Inst*> seen;
    auto it = block->begin();
    while (it != block->end() && it->IsPhi()) {
        ++it;
    }
    for (; it != block->end(); ++it) {
        const Opcode op = it->GetOpcode();
        if (op != Opcode::BitCastU32F32 && op != Opcode::BitCastF32U32 &&
            op != Opcode::UnpackUint2x32 && op != Opcode::Ballot) {
            continue;
        }
        IR::Inst* earlier = nullptr;
        for (IR::Inst* candidate : seen) {
            if (candidate->GetOpcode() == op && candidate->Arg(0) == it->Arg(0)) {
                earlier = candidate;
                break;
            }
        }
        if (earlier != nullptr) {
            it->ReplaceUsesWith(IR::Value{earlier});
        } else {
            seen.push_back(&*it);
        }
    }
}

// Folding has to come before merging, because it brings out webs that are really the same. If one
// web is phi(a, b) and another phi(cast a, cast b), folding turns the second into phi(a, b) plus a
// cast, and the two can then merge.
void PhiSimplificationPass(IR::Program& program) {
    std::vector<IR::Inst*> all;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            // Phis stand at the head of a block, so the first other instruction ends the search
            // there.
            if (!inst.IsPhi()) {
                break;
            }
            all.push_back(&inst);
        }
    }
    if (all.empty()) {
        return;
    }
    PhiWebs webs{all};
    const u32 count = static_cast<u32>(webs.webs.size());

    std::vector<u32> stack;
    for (u32 web = 0; web < count; ++web) {
        stack.push_back(web);
        webs.webs[web].queued = true;
    }
    while (!stack.empty()) {
        IR::WorkBound::Charge("Phi simplification");
        const u32 web = stack.back();
        stack.pop_back();
        webs.webs[web].queued = false;
        CommonOp common;
        if (!webs.HasCommonOp(web, common)) {
            continue;
        }
        // Collected before the fold, which moves these uses from the phis to the new instructions,
        // where the phis' use lists no longer show them.
        std::vector<u32> readers;
        for (IR::Inst* phi : webs.webs[web].phis) {
            for (const IR::Use& use : phi->Uses()) {
                const s64 other = webs.WebOf(IR::Value{use.user});
                if (use.user->IsPhi() && other >= 0 && other != web) {
                    readers.push_back(static_cast<u32>(other));
                }
            }
        }
        // Each round strips one operation, so inputs that went through two in a row, the same two
        // on each, are folded twice.
        do {
            IR::WorkBound::Charge("Phi simplification");
            webs.FoldCommonOp(web, common);
        } while (webs.HasCommonOp(web, common));
        // A reader may have been refused because its input was a phi of this web. That input may
        // now be a plain operation it can fold in turn, so it gets another look.
        for (u32 reader : readers) {
            if (!webs.webs[reader].queued) {
                webs.webs[reader].queued = true;
                stack.push_back(reader);
            }
        }
    }

    struct Group {
        std::vector<u32> webs;
        bool queued = false;
    };
    std::unordered_map<u64, Group> groups;
    // Hashes are taken after folding has settled the operands and are kept by web number, so that
    // a web's group can be found again later.
    std::vector<u64> hash_of(count);
    for (u32 web = 0; web < count; ++web) {
        hash_of[web] = webs.StructureHash(web);
        groups[hash_of[web]].webs.push_back(web);
    }
    std::vector<u64> queue;
    for (auto& [hash, group] : groups) {
        // A web alone with its hash has nothing to merge with.
        if (group.webs.size() > 1) {
            group.queued = true;
            queue.push_back(hash);
        }
    }
    while (!queue.empty()) {
        IR::WorkBound::Charge("Phi simplification");
        Group& group = groups[queue.back()];
        queue.pop_back();
        // Cleared before the work starts, so that a merge affecting a web of this same group can
        // queue the group again.
        group.queued = false;
        for (size_t i = 0; i < group.webs.size(); ++i) {
            const u32 a = group.webs[i];
            if (webs.webs[a].merged) {
                continue;
            }
            for (size_t j = i + 1; j < group.webs.size(); ++j) {
                const u32 b = group.webs[j];
                if (webs.webs[b].merged || !webs.IsSameAs(a, b)) {
                    continue;
                }
                auto& phis_a = webs.webs[a].phis;
                auto& phis_b = webs.webs[b].phis;
                for (size_t k = 0; k < phis_b.size(); ++k) {
                    // Copied because SetArg takes uses away from the list while it is being
                    // walked.
                    std::vector<std::pair<IR::Inst*, u32>> uses;
                    for (const IR::Use& use : phis_b[k]->Uses()) {
                        uses.emplace_back(use.user, use.operand);
                    }
                    for (const auto& [user, operand] : uses) {
                        const s64 user_web = webs.WebOf(IR::Value{user});
                        // The merged web's internal links are left alone. Once its outside uses
                        // have moved, its phis have just each other for readers.
                        if (user->IsPhi() && user_web == b) {
                            continue;
                        }
                        if (user->IsPhi() && user_web >= 0) {
                            // A web that read b now reads a, which may make it equal to another in
                            // its group, so that group has to be compared again.
                            Group& other = groups[hash_of[user_web]];
                            if (!other.queued) {
                                other.queued = true;
                                queue.push_back(hash_of[user_web]);
                            }
                        }
                        // A user can have turned Void since the list was copied and then has no
                        // argument to replace.
                        if (user->GetOpcode() == Opcode::Void) {
                            continue;
                        }
                        user->SetArg(operand, IR::Value{phis_a[k]});
                        MergeRepeatedCasts(user->GetParent());
                    }
                }
                webs.webs[b].merged = true;
            }
        }
    }
}

} // namespace Shader::Optimization
