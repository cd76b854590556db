// Goto elimination in the manner of Erosa and Hendren: the graph becomes a
// tree of statements with one labelled goto per branch; every goto is moved
// outward, inward or lifted until it is a sibling of its label, then replaced
// by an if or a loop over its goto variable. The tree is then walked into the
// syntax list and the IR blocks' edges.

#include "gpu/shader_recompiler/frontend/structured_control_flow.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/intrusive/list.hpp>

#include "gpu/common/object_pool.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/work_bound.h"
#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shim/assert.h"

namespace Shader::Gcn {

namespace {

// Kinds of tree node. Identity, Not, Or and Variable are expressions: they hang off `cond` or `op`
// pointers and are not linked into a `children` list, so several statements may share one. The
// rest are statements that take a place in a list, except Function, which is the root.
enum class StatementType : u32 {
    Code,
    Goto,
    Label,
    If,
    Loop,
    Break,
    Return,
    Unreachable,
    Function,
    Identity,
    Not,
    Or,
    SetVariable,
    Variable,
};

constexpr u64 kStatementChunkSize = 64;

struct Statement;
using ListHook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>;
using Tree = boost::intrusive::list<Statement, boost::intrusive::base_hook<ListHook>,
                                    boost::intrusive::constant_time_size<false>>;
using Node = Tree::iterator;

// One node of the statement tree, allocated from a pool and linked into its parent's list through
// the intrusive hook. The type decides which fields mean anything, as noted beside them. A linked
// statement's `up` has to name the parent whose `children` hold it, because positions in the list
// are found through `up`.
struct Statement : ListHook {
    explicit Statement(StatementType type_, Statement* up_ = nullptr) : up{up_}, type{type_} {}

    Block* code{};          ///< Code
    Statement* label{};     ///< Goto
    Statement* cond{};      ///< Goto, If, Loop, Break
    IR::U1 guest_cond{};    ///< Identity
    IR::Condition condition{}; ///< Identity
    Statement* op{};        ///< Not, SetVariable
    Statement* op_a{};      ///< Or
    Statement* op_b{};      ///< Or
    Tree children;          ///< If, Loop, Function
    u32 id{};               ///< Label, SetVariable, Variable
    // Parent statement; null for the root and for expressions.
    Statement* up;
    StatementType type;
};

// Depth below the root: the root is at 0, its direct children at 1, a statement inside a top-level
// if at 2.
u32 Level(const Statement* stmt) {
    u32 level = 0;
    for (; stmt->up != nullptr; stmt = stmt->up) {
        ++level;
    }
    return level;
}

/// Whether the two, raised to the same level, share a parent.
bool IsDirectlyRelated(const Statement* goto_stmt, const Statement* label_stmt) {
    // Example: a goto inside if A and a label inside if B, both ifs at the top, are each at level
    // 2 with different parents, so the answer is no. Once the goto has moved out to level 1, the
    // label is raised to B, which shares the root with it, and the answer is yes.
    u32 goto_level = Level(goto_stmt);
    u32 label_level = Level(label_stmt);
    for (; goto_level > label_level; --goto_level) {
        goto_stmt = goto_stmt->up;
    }
    for (; label_level > goto_level; --label_level) {
        label_stmt = label_stmt->up;
    }
    return goto_stmt->up == label_stmt->up;
}

/// The statement among `uncle`'s siblings that is or contains `nephew`.
Statement* SiblingFromNephew(const Statement* uncle, Statement* nephew) {
    // Climbs from the nephew until the parents match, so a nephew that is already a sibling comes
    // back unchanged. Running past the root means that the two are not related in this way, and
    // the shader is rejected.
    Statement* it = nephew;
    while (it->up != uncle->up) {
        IR::WorkBound::Charge("Structurization");
        if (it->up == nullptr) {
            throw ShaderCodeError("Goto elimination: the label is not inside the goto's parent");
        }
        it = it->up;
    }
    return it;
}

/// Whether `a` comes before `b` in their common parent's list. Walks both ways
/// from `a` at once, so the cost is the distance between the two.
bool ComesBefore(const Statement* a, const Statement* b) {
    const Tree& siblings = a->up->children;
    // Both iterators start on `a`. The forward one tests `a` itself first, so equal arguments
    // count as "before"; the backward one steps before it tests. When both ends are reached
    // without meeting `b`, the result is false.
    auto forward = siblings.iterator_to(*a);
    auto backward = forward;
    while (true) {
        IR::WorkBound::Charge("Structurization");
        const bool forward_open = forward != siblings.end();
        const bool backward_open = backward != siblings.begin();
        if (forward_open) {
            if (&*forward == b) {
                return true;
            }
            ++forward;
        }
        if (backward_open) {
            --backward;
            if (&*backward == b) {
                return false;
            }
        }
        if (!forward_open && !backward_open) {
            return false;
        }
    }
}

/// A break that moving the statement into a new loop would retarget.
bool ContainsBreak(const Statement& stmt) {
    if (stmt.type == StatementType::Break) {
        return true;
    }
    // A break inside an if still leaves the loop around that if, so ifs are searched. A nested
    // loop is not: the breaks in it leave that loop, and wrapping the whole of it in another one
    // changes nothing for them.
    if (stmt.type != StatementType::If) {
        return false;
    }
    for (const Statement& child : stmt.children) {
        if (ContainsBreak(child)) {
            return true;
        }
    }
    return false;
}

// Builds the flat tree from the graph and removes its gotos, all in the constructor; RootStatement
// then gives a tree of code, labels, variable writes, ifs, loops, breaks and returns. Each label
// has a goto variable with the label's id, shared by the gotos to that label, which carries a
// pending jump across nesting levels until the label is reached.
class GotoPass {
public:
    GotoPass(CFG& cfg, Block* entry, Common::ObjectPool<Statement>& pool_) : pool{pool_} {
        root = pool.Create(StatementType::Function);
        // One false expression serves every variable reset, which works because expressions are
        // not linked into a list.
        false_expr = Identity(IR::U1{IR::Value{false}}, IR::Condition::False);
        BuildTree(cfg, entry);
        // Gotos go from the last one recorded to the first, each removed completely before the
        // next. Transformations may move a waiting goto into another container, but they relink
        // the same Statement, so the pointers stored here stay valid.
        for (auto it = gotos.rbegin(); it != gotos.rend(); ++it) {
            RemoveGoto(*it);
        }
    }

    Statement& RootStatement() {
        return *root;
    }

private:
    Statement* Identity(IR::U1 value, IR::Condition condition) {
        Statement* stmt = pool.Create(StatementType::Identity);
        stmt->guest_cond = value;
        stmt->condition = condition;
        return stmt;
    }
    Statement* Not(Statement* op) {
        Statement* stmt = pool.Create(StatementType::Not);
        stmt->op = op;
        return stmt;
    }
    Statement* Or(Statement* a, Statement* b) {
        Statement* stmt = pool.Create(StatementType::Or);
        stmt->op_a = a;
        stmt->op_b = b;
        return stmt;
    }
    Statement* Variable(u32 id) {
        Statement* stmt = pool.Create(StatementType::Variable);
        stmt->id = id;
        return stmt;
    }
    // Sets `up` but does not link the statement; the caller has to insert it into the list of that
    // same parent. The same holds for Goto and Container.
    Statement* SetVariable(u32 id, Statement* value, Statement* up) {
        Statement* stmt = pool.Create(StatementType::SetVariable, up);
        stmt->id = id;
        stmt->op = value;
        return stmt;
    }
    Statement* Goto(Statement* label, Statement* cond, Statement* up) {
        Statement* stmt = pool.Create(StatementType::Goto, up);
        stmt->label = label;
        stmt->cond = cond;
        return stmt;
    }
    Statement* Container(StatementType type, Statement* cond, Statement* up) {
        Statement* stmt = pool.Create(type, up);
        stmt->cond = cond;
        return stmt;
    }

    // Needs a statement that is currently linked under its `up`; the intrusive hook then gives its
    // position without a search.
    static Node NodeOf(Statement* stmt) {
        return stmt->up->children.iterator_to(*stmt);
    }
    // Unlinks only. The statement stays in the pool, so its fields can still be read afterwards.
    static void Remove(Statement* stmt) {
        stmt->up->children.erase(NodeOf(stmt));
    }
    /// Moves [first, last) of `from`'s list to the end of `to`'s children.
    static void Move(Statement* to, Statement* from, Node first, Node last) {
        // Parents are rewritten before the splice: afterwards `first` is in the other list, and a
        // walk from it would not arrive at `last`. An empty range is fine.
        for (Node it = first; it != last; ++it) {
            it->up = to;
        }
        to->children.splice(to->children.end(), from->children, first, last);
    }

    /// The blocks in the order their labels take in the tree: reverse post
    /// order from the entry, successors taken from the last in memory, so
    /// that code laid out in order keeps its order; blocks the entry does not
    /// reach follow in memory order. A loop the compiler entered in its middle
    /// (its latch and exit test laid out before the block the entry jumps
    /// to) then starts at that block: every path into the loop comes in at
    /// its top, and no goto variable lets the first pass skip the blocks
    /// before it, a skip that would carry a per-lane EXEC of the previous
    /// pass to the loop's exit test.
    static std::vector<Block*> TreeOrder(CFG& cfg) {
        std::vector<Block*> post_order;
        if (cfg.blocks.empty()) {
            return post_order;
        }
        std::unordered_set<const Block*> seen;
        // Explicit depth-first stack: a block and the index of the successor to try next, where 2
        // means both are done.
        std::vector<std::pair<Block*, int>> stack;
        const auto successor = [](const Block& block, int i) -> Block* {
            if (block.end_class == EndClass::End) {
                return nullptr;
            }
            // A block whose condition is constant has one live edge: True follows only
            // `branch_true`, False only `branch_false`. Any other condition follows both.
            const bool taken[2] = {block.end_condition != IR::Condition::False,
                                   block.end_condition != IR::Condition::True};
            Block* const next[2] = {block.branch_true, block.branch_false};
            return taken[i] ? next[i] : nullptr;
        };
        const auto ordered_successor = [&](const Block& block, int i) -> Block* {
            Block* a = successor(block, 0);
            Block* b = successor(block, 1);
            // The successor later in memory is visited first, so it finishes first and lands later
            // once the order is reversed. Example: A branches to B and C, which both go on to D,
            // laid out A, B, C, D. The walk finishes D, C, B, A, and the reversal gives A, B, C,
            // D.
            if (a != nullptr && b != nullptr && a->begin < b->begin) {
                std::swap(a, b);
            }
            return i == 0 ? a : b;
        };
        Block* first = &*cfg.blocks.begin();
        seen.insert(first);
        stack.emplace_back(first, 0);
        while (!stack.empty()) {
            auto& [block, next] = stack.back();
            if (next == 2) {
                post_order.push_back(block);
                stack.pop_back();
                continue;
            }
            // `next` is a reference into the stack, so it is advanced here, before emplace_back
            // can reallocate the storage under it.
            Block* target = ordered_successor(*block, next++);
            // Marking a block when it is found rather than when it is finished keeps it from being
            // pushed twice, and ends the walk on cycles.
            if (target != nullptr && seen.insert(target).second) {
                stack.emplace_back(target, 0);
            }
        }
        std::vector<Block*> order(post_order.rbegin(), post_order.rend());
        for (Block& block : cfg.blocks) {
            if (!seen.contains(&block)) {
                order.push_back(&block);
            }
        }
        return order;
    }

    // Lays everything out as direct children of the root: the initial variable resets, the entry
    // code with a goto to the first label, then for each block its label, a reset, its code and
    // either a return or one or two gotos. Without an entry block the list has no code ahead of
    // the first label. Nothing is nested yet; RemoveGoto creates the ifs and loops.
    void BuildTree(CFG& cfg, Block* entry) {
        if (entry != nullptr) {
            Statement* code = pool.Create(StatementType::Code, root);
            code->code = entry;
            root->children.push_back(*code);
        }
        const std::vector<Block*> order = TreeOrder(cfg);
        std::vector<Statement*> labels;
        std::unordered_map<const Block*, Statement*> label_of;
        u32 number = 0;
        for (Block* block : order) {
            Statement* label = pool.Create(StatementType::Label, root);
            // The id doubles as the number of the label's goto variable.
            label->id = number++;
            root->children.push_back(*label);
            labels.push_back(label);
            label_of.emplace(block, label);
        }
        // Turns a branch target into its label; a target that is not among the graph's blocks
        // rejects the shader.
        const auto label_for = [&](const Block* target) {
            const auto it = label_of.find(target);
            if (it == label_of.end()) {
                throw ShaderCodeError("Goto elimination: a branch leads to no block");
            }
            return it->second;
        };
        if (entry != nullptr) {
            Statement* always = Identity(IR::U1{IR::Value{true}}, IR::Condition::True);
            Statement* stmt = Goto(labels.front(), always, root);
            // The entry code is still the first child at this point, so the goto goes right behind
            // it and in front of the first label. The resets pushed to the front later do not come
            // between them.
            root->children.insert(std::next(root->children.begin()), *stmt);
            gotos.push_back(stmt);
        }
        size_t index = 0;
        for (Block* block_ptr : order) {
            Block& block = *block_ptr;
            Statement* label = labels[index++];
            // Fixed at whatever follows the label. Inserting before this one position puts the
            // block's statements in call order: reset, code, then gotos or return.
            Node after = std::next(NodeOf(label));
            const auto insert = [&](Statement* stmt) { root->children.insert(after, *stmt); };
            // Arriving at the label completes the jump. Without this reset the variable would stay
            // true, and a later test of it in an enclosing loop would jump again.
            insert(SetVariable(label->id, false_expr, root));
            // The initial value, ahead of the entry code. A goto moved out of an if tests its
            // variable even when that if was not entered, so the variable needs a value on paths
            // where no goto has written it.
            root->children.push_front(*SetVariable(label->id, false_expr, root));
            Statement* code = pool.Create(StatementType::Code, root);
            code->code = &block;
            insert(code);
            if (block.end_class == EndClass::End) {
                insert(pool.Create(StatementType::Return, root));
                continue;
            }
            Statement* always = Identity(IR::U1{IR::Value{true}}, IR::Condition::True);
            const auto add_goto = [&](const Block* target, Statement* cond) {
                if (target == nullptr) {
                    throw ShaderCodeError(
                        fmt::format("Goto elimination: block {:#x} continues to no block",
                                    block.begin));
                }
                Statement* stmt = Goto(label_for(target), cond, root);
                insert(stmt);
                gotos.push_back(stmt);
            };
            switch (block.end_condition) {
            case IR::Condition::True:
                add_goto(block.branch_true, always);
                break;
            case IR::Condition::False:
                add_goto(block.branch_false, always);
                break;
            default: {
                const IR::Value& branch_cond = block.ir_block->BranchCondition();
                ASSERT(!branch_cond.IsEmpty());
                // The tested value is taken out of the instruction before the instruction is
                // invalidated. TranslatePass creates a new ConditionRef wherever the condition
                // ends up being tested.
                IR::Inst* condition_ref = branch_cond.Inst();
                Statement* guest = Identity(IR::U1{condition_ref->Arg(0)}, block.end_condition);
                condition_ref->Invalidate();
                // Order matters: the second goto is unconditional, so it must come after the
                // conditional one and is reached only when that one is not taken.
                add_goto(block.branch_true, guest);
                add_goto(block.branch_false, always);
                break;
            }
            }
        }
    }

    // Brings the goto into the list that holds its label, then removes it. It first moves outward
    // until some ancestor of each shares a parent. A goto still deeper than its label goes on
    // outward; otherwise it is lifted if it comes after the label, and moved inward while the
    // label is deeper. Each move returns a replacement goto, so the old pointer must not be used
    // again.
    void RemoveGoto(Statement* goto_stmt) {
        Statement* const label = goto_stmt->label;
        if (goto_stmt->up != label->up) {
            while (!IsDirectlyRelated(goto_stmt, label)) {
                IR::WorkBound::Charge("Structurization");
                goto_stmt = MoveOutward(goto_stmt);
            }
        }
        const u32 label_level = Level(label);
        u32 goto_level = Level(goto_stmt);
        if (goto_level > label_level) {
            for (; goto_level > label_level; --goto_level) {
                IR::WorkBound::Charge("Structurization");
                goto_stmt = MoveOutward(goto_stmt);
            }
        } else {
            if (!ComesBefore(goto_stmt, SiblingFromNephew(goto_stmt, label))) {
                goto_stmt = Lift(goto_stmt);
                goto_level = Level(goto_stmt);
            }
            for (; goto_level < label_level; ++goto_level) {
                IR::WorkBound::Charge("Structurization");
                goto_stmt = MoveInward(goto_stmt);
            }
        }
        if (goto_stmt->up != label->up) {
            throw ShaderCodeError("Goto elimination: the goto did not reach its label's level");
        }
        // A goto right in front of its label has no effect and is just unlinked. A backward goto
        // that starts at its label's level ends here too: Lift makes the label the loop's first
        // statement and then puts the new goto directly ahead of it.
        if (std::next(NodeOf(goto_stmt)) == NodeOf(label)) {
            Remove(goto_stmt);
        } else if (ComesBefore(goto_stmt, label)) {
            EliminateAsConditional(goto_stmt);
        } else {
            // Reached by a goto that came outward from a deeper level and landed behind its label;
            // the other backward gotos have been through Lift, which leaves them in front.
            EliminateAsLoop(goto_stmt);
        }
    }

    // Moves the goto from an if or loop to just behind it, keeping the jump pending in the label's
    // variable v. For example, `if (c) { A; goto L if x; B }` becomes `if (c) { A; v = x; if (!v)
    // { B } } goto L if v`. In a loop, a break on v takes the place of the inner if.
    Statement* MoveOutward(Statement* goto_stmt) {
        Statement* const parent = goto_stmt->up;
        Statement* const label = goto_stmt->label;
        const u32 id = label->id;
        Statement* const grandparent = parent->up;
        if (grandparent == nullptr ||
            (parent->type != StatementType::Loop && parent->type != StatementType::If)) {
            throw ShaderCodeError("Invalid outward movement");
        }
        const Node goto_node = NodeOf(goto_stmt);
        // The condition is evaluated once, where the goto stood; the break or the if around the
        // rest, and the new goto, read the variable instead.
        parent->children.insert(goto_node, *SetVariable(id, goto_stmt->cond, parent));
        if (parent->type == StatementType::Loop) {
            parent->children.insert(goto_node,
                                    *Container(StatementType::Break, Variable(id), parent));
        } else {
            Statement* rest = Container(StatementType::If, Not(Variable(id)), parent);
            // The rest of the body moves under the negated variable, so a pending jump skips it.
            // If nothing follows the goto, that if is empty.
            Move(rest, parent, std::next(goto_node), parent->children.end());
            parent->children.insert(goto_node, *rest);
        }
        Remove(goto_stmt);
        Statement* new_goto = Goto(label, Variable(id), grandparent);
        // Directly behind the container, so no other statement runs between leaving it and testing
        // the pending jump.
        grandparent->children.insert(std::next(NodeOf(parent)), *new_goto);
        return new_goto;
    }

    // Moves the goto to the head of the sibling that contains its label, which must come after the
    // goto. For example, `goto L if x; A; if (c) { B; L: C }` becomes `v = x; if (!v) { A } if (v
    // || c) { goto L if v; B; L: C }`.
    Statement* MoveInward(Statement* goto_stmt) {
        Statement* const parent = goto_stmt->up;
        Statement* const label = goto_stmt->label;
        const u32 id = label->id;
        Statement* const sibling = SiblingFromNephew(goto_stmt, label);
        if (sibling->type != StatementType::If && sibling->type != StatementType::Loop) {
            throw ShaderCodeError("Invalid inward movement");
        }
        const Node goto_node = NodeOf(goto_stmt);
        const Node sibling_node = NodeOf(sibling);
        parent->children.insert(goto_node, *SetVariable(id, goto_stmt->cond, parent));
        // Statements between the goto and the sibling are wrapped so that a pending jump skips
        // them; when the two are adjacent there is nothing to wrap.
        if (std::next(goto_node) != sibling_node) {
            Statement* skipped = Container(StatementType::If, Not(Variable(id)), parent);
            Move(skipped, parent, std::next(goto_node), sibling_node);
            parent->children.insert(goto_node, *skipped);
        }
        Remove(goto_stmt);
        // An if must also be entered for the pending jump, even when its own condition is false. A
        // loop needs no change, since its condition is tested after the body and the first pass is
        // always entered.
        if (sibling->type == StatementType::If) {
            sibling->cond = Or(Variable(id), sibling->cond);
        }
        Statement* new_goto = Goto(label, Variable(id), sibling);
        sibling->children.push_front(*new_goto);
        return new_goto;
    }

    // Turns a backward goto into a forward one by wrapping everything from the label's sibling up
    // to the goto in a loop. With v as the label's variable, `L: A; goto L if x` becomes `loop {
    // goto L if v; L: A; v = x } while (v)`. The returned goto stands at the head of the loop, in
    // front of the label.
    Statement* Lift(Statement* goto_stmt) {
        Statement* const parent = goto_stmt->up;
        Statement* const label = goto_stmt->label;
        const u32 id = label->id;
        Statement* const sibling = SiblingFromNephew(goto_stmt, label);
        const Node goto_node = NodeOf(goto_stmt);
        const Node first = NodeOf(sibling);
        // Checked before anything moves: a break captured by the new loop would leave that loop
        // instead of the one it was made for, so such code is rejected.
        for (Node it = first; it != goto_node; ++it) {
            if (ContainsBreak(*it)) {
                throw ShaderCodeError("Capturing statement with break nodes");
            }
        }
        Statement* loop = Container(StatementType::Loop, Variable(id), parent);
        Move(loop, parent, first, goto_node);
        parent->children.insert(goto_node, *loop);
        Statement* new_goto = Goto(label, Variable(id), loop);
        loop->children.push_front(*new_goto);
        // Written last in the body, so the loop condition and the goto at the head of the next
        // pass both see this pass's decision.
        loop->children.push_back(*SetVariable(id, goto_stmt->cond, loop));
        Remove(goto_stmt);
        return new_goto;
    }

    // Forward goto with the label in the same list: `goto L if c; A; L:` becomes `if (!c) { A }
    // L:`. The label itself stays outside the if, where other gotos may still look for it.
    void EliminateAsConditional(Statement* goto_stmt) {
        Statement* const parent = goto_stmt->up;
        const Node goto_node = NodeOf(goto_stmt);
        Statement* body = Container(StatementType::If, Not(goto_stmt->cond), parent);
        Move(body, parent, std::next(goto_node), NodeOf(goto_stmt->label));
        parent->children.insert(goto_node, *body);
        Remove(goto_stmt);
    }

    // Backward goto with the label in the same list: `L: A; goto L if c` becomes `loop { L: A }
    // while (c)`. The label moves into the loop with the code, so gotos to it that are handled
    // later find it one level deeper.
    void EliminateAsLoop(Statement* goto_stmt) {
        Statement* const parent = goto_stmt->up;
        const Node goto_node = NodeOf(goto_stmt);
        Statement* loop = Container(StatementType::Loop, goto_stmt->cond, parent);
        Move(loop, parent, NodeOf(goto_stmt->label), goto_node);
        parent->children.insert(goto_node, *loop);
        Remove(goto_stmt);
    }

    Common::ObjectPool<Statement>& pool;
    Statement* root{};
    Statement* false_expr{};
    std::vector<Statement*> gotos;
};

// Walks the goto-free tree once, appending syntax nodes in program order and adding the matching
// edges between IR blocks. Variable writes and conditions are emitted into those blocks on the
// way.
class TranslatePass {
public:
    TranslatePass(Pools& pools_, CFG& cfg_, Common::ObjectPool<Statement>& stmt_pool_,
                  IR::AbstractSyntaxList& syntax_list_)
        : pools{pools_}, cfg{cfg_}, stmt_pool{stmt_pool_}, syntax_list{syntax_list_} {}

    // Emits the children of one container and recurses for nested ifs and loops. `break_block` is
    // where a break goes, null outside any loop; `fallthrough_block` is where control goes after
    // the last child, null for the root. `current` is the block being extended, or null when
    // control cannot fall through from the previous statement.
    void Visit(Statement& parent, IR::Block* break_block, IR::Block* fallthrough_block) {
        IR::Block* current = nullptr;
        IR::IREmitter ir;
        const auto set_current = [&](IR::Block* block, bool at_end) {
            current = block;
            ir = at_end ? IR::IREmitter{*block} : IR::IREmitter{*block, block->begin()};
        };
        const auto ensure_current = [&] {
            if (current == nullptr) {
                IR::Block* block = NewBlock();
                AppendBlockNode(block);
                set_current(block, true);
            }
        };
        // When a code block comes first, variable writes ahead of it go to the head of that block;
        // otherwise a new block is opened now. Either way the first node that this call appends is
        // a Block, which the if and loop cases rely on to find their body.
        Statement* first = FirstBlockStatement(parent);
        if (first != nullptr && first->type == StatementType::Code) {
            set_current(first->code->ir_block, false);
        } else {
            ensure_current();
        }
        for (auto it = parent.children.begin(); it != parent.children.end(); ++it) {
            Statement& stmt = *it;
            switch (stmt.type) {
            case StatementType::Code: {
                IR::Block* block = stmt.code->ir_block;
                // `current` may already be this block, when it was chosen above or as the merge
                // block of the preceding statement; a branch would then lead from the block to
                // itself.
                if (current != nullptr && current != block) {
                    // Consecutive blocks joined by a fall-through.
                    current->AddBranch(block);
                }
                AppendBlockNode(block);
                set_current(block, true);
                break;
            }
            case StatementType::Label:
                break;
            case StatementType::SetVariable:
                ensure_current();
                ir.SetGotoVariable(stmt.id, VisitExpr(ir, *stmt.op));
                break;
            case StatementType::If: {
                ensure_current();
                // This may insert a dummy code statement right behind the if. The loop over the
                // children then reaches it as the next statement and lists the block.
                IR::Block* merge = MergeBlock(parent, stmt);
                const IR::U1 cond = ir.ConditionRef(VisitExpr(ir, *stmt.cond));
                // The if node has to precede its body in the list, but the body block is known
                // only after the visit. An empty node holds the place, and its index is kept while
                // the nested call appends.
                const size_t slot = syntax_list.size();
                syntax_list.emplace_back();
                // `break_block` is handed on unchanged, so a break inside the if leaves the
                // enclosing loop.
                Visit(stmt, break_block, merge);
                IR::Block* body = syntax_list.at(slot + 1).data.block;
                // The true target is added first and the false target second; loops and breaks
                // keep the same order.
                current->AddBranch(body);
                current->AddBranch(merge);
                IR::AbstractSyntaxNode& node = syntax_list[slot];
                node.type = IR::AbstractSyntaxNode::Type::If;
                node.data.if_node.cond = cond;
                node.data.if_node.body = body;
                node.data.if_node.merge = merge;
                AppendNode(IR::AbstractSyntaxNode::Type::EndIf).data.end_if.merge = merge;
                // Variable writes between the if and the merge block's code belong ahead of that
                // code, so emission resumes at the head of the block.
                set_current(merge, false);
                break;
            }
            case StatementType::Loop: {
                IR::Block* header = NewBlock();
                if (current != nullptr) {
                    current->AddBranch(header);
                }
                AppendBlockNode(header);
                // Created before the body because the body falls through to it, but listed after
                // the body, just ahead of the Repeat node.
                IR::Block* continue_block = NewBlock();
                IR::Block* merge = MergeBlock(parent, stmt);
                const size_t slot = syntax_list.size();
                syntax_list.emplace_back();
                // Inside the loop, breaks go to the merge block and the end of the body goes to
                // the continue block.
                Visit(stmt, merge, continue_block);
                IR::IREmitter continue_ir{*continue_block};
                // Emitted in the continue block, so goto variables are read after the body has
                // written them, and the body runs at least once.
                const IR::U1 cond = continue_ir.ConditionRef(VisitExpr(continue_ir, *stmt.cond));
                IR::Block* body = syntax_list.at(slot + 1).data.block;
                header->AddBranch(body);
                continue_block->AddBranch(header);
                continue_block->AddBranch(merge);
                IR::AbstractSyntaxNode& node = syntax_list[slot];
                node.type = IR::AbstractSyntaxNode::Type::Loop;
                node.data.loop.body = body;
                node.data.loop.continue_block = continue_block;
                node.data.loop.merge = merge;
                AppendBlockNode(continue_block);
                IR::AbstractSyntaxNode& repeat = AppendNode(IR::AbstractSyntaxNode::Type::Repeat);
                repeat.data.repeat.cond = cond;
                repeat.data.repeat.loop_header = header;
                repeat.data.repeat.merge = merge;
                set_current(merge, false);
                break;
            }
            case StatementType::Break: {
                if (break_block == nullptr) {
                    throw ShaderCodeError("Goto elimination: a break outside any loop");
                }
                ensure_current();
                IR::Block* skip = MergeBlock(parent, stmt);
                const IR::U1 cond = ir.ConditionRef(VisitExpr(ir, *stmt.cond));
                current->AddBranch(break_block);
                current->AddBranch(skip);
                IR::AbstractSyntaxNode& node = AppendNode(IR::AbstractSyntaxNode::Type::Break);
                node.data.break_node.cond = cond;
                node.data.break_node.merge = break_block;
                node.data.break_node.skip = skip;
                set_current(skip, true);
                break;
            }
            case StatementType::Return: {
                IR::Block* block = NewBlock();
                IR::IREmitter{*block}.Epilogue();
                if (current != nullptr) {
                    current->AddBranch(block);
                }
                AppendBlockNode(block);
                AppendNode(IR::AbstractSyntaxNode::Type::Return);
                // Control does not go past a return: what follows gets no edge from here, and a
                // later variable write, if or break opens a new block.
                current = nullptr;
                break;
            }
            case StatementType::Unreachable:
                AppendNode(IR::AbstractSyntaxNode::Type::Unreachable);
                current = nullptr;
                break;
            default:
                // A Goto that survived the first pass would end up here, as would an expression
                // placed in a statement list.
                UNREACHABLE_MSG("Statement type {}", static_cast<u32>(stmt.type));
            }
        }
        // Still set when the last child can fall through. The if and loop cases both pass a
        // target, so the Unreachable node is for the root, where nothing follows.
        if (current != nullptr) {
            if (fallthrough_block != nullptr) {
                current->AddBranch(fallthrough_block);
            } else {
                AppendNode(IR::AbstractSyntaxNode::Type::Unreachable);
            }
        }
    }

private:
    /// The first child that starts a block of its own, if any.
    static Statement* FirstBlockStatement(Statement& parent) {
        // Labels emit nothing and variable writes go into a neighbouring block, so both are passed
        // over.
        for (Statement& stmt : parent.children) {
            switch (stmt.type) {
            case StatementType::Code:
            case StatementType::If:
            case StatementType::Loop:
            case StatementType::Function:
            case StatementType::Break:
            case StatementType::Return:
            case StatementType::Unreachable:
                return &stmt;
            default:
                break;
            }
        }
        return nullptr;
    }

    // Emits the expression through the given emitter, so a Variable yields its value at that point
    // in the program. An Identity returns the stored guest value and emits nothing. Both operands
    // of an Or are evaluated.
    IR::U1 VisitExpr(IR::IREmitter& ir, const Statement& expr) {
        switch (expr.type) {
        case StatementType::Identity:
            return expr.guest_cond;
        case StatementType::Not:
            return ir.LogicalNot(VisitExpr(ir, *expr.op));
        case StatementType::Or:
        {
            const IR::U1 a = VisitExpr(ir, *expr.op_a);
            const IR::U1 b = VisitExpr(ir, *expr.op_b);
            return ir.LogicalOr(a, b);
        }
        case StatementType::Variable:
            return ir.GetGotoVariable(expr.id);
        default:
            UNREACHABLE_MSG("Statement type {}", static_cast<u32>(expr.type));
        }
    }

    /// The block where control meets after `stmt`: the next code block of the
    /// list when only labels and goto-variable writes come before it, else a
    /// new empty one placed right after `stmt`.
    IR::Block* MergeBlock(Statement& parent, Statement& stmt) {
        for (auto it = std::next(parent.children.iterator_to(stmt)); it != parent.children.end();
             ++it) {
            if (it->type == StatementType::Code) {
                return it->code->ir_block;
            }
            // Only statements that emit into the merge block may be passed: a
            // break, return or nested construct in between ends the search, or
            // it would run in (and branch from) the block it merges into.
            if (it->type != StatementType::Label && it->type != StatementType::SetVariable) {
                break;
            }
        }
        // No usable code block follows, so an empty one is made together with its graph block. It
        // also has to enter the tree as a Code statement, since that is how Visit comes to list
        // the block and continue from it. Inserting into the list while Visit walks it leaves
        // Visit's iterator valid.
        Block* dummy = cfg.block_pool.Create();
        dummy->is_dummy = true;
        IR::Block* block = NewBlock();
        block->SetSourceBlock(dummy);
        dummy->ir_block = block;
        Statement* code = stmt_pool.Create(StatementType::Code, &parent);
        code->code = dummy;
        parent.children.insert(std::next(parent.children.iterator_to(stmt)), *code);
        return block;
    }

    IR::Block* NewBlock() {
        return pools.block_pool.Create(pools.inst_pool);
    }

    IR::AbstractSyntaxNode& AppendNode(IR::AbstractSyntaxNode::Type type) {
        IR::AbstractSyntaxNode& node = syntax_list.emplace_back();
        node.type = type;
        return node;
    }

    void AppendBlockNode(IR::Block* block) {
        // A block may stand in the syntax list only once; a second listing means that two
        // statements claimed the same block.
        const bool first_time = listed_blocks.insert(block).second;
        ASSERT(first_time);
        AppendNode(IR::AbstractSyntaxNode::Type::Block).data.block = block;
    }

    Pools& pools;
    CFG& cfg;
    Common::ObjectPool<Statement>& stmt_pool;
    IR::AbstractSyntaxList& syntax_list;
    std::unordered_set<const IR::Block*> listed_blocks;
};

} // namespace

// Removes the gotos first, then translates the resulting tree from the root, where there is no
// loop to break from and nothing to fall through to. The statement pool is local and must outlive
// both passes, because the tree lives in it and the second pass still adds dummy statements. The
// returned list refers to IR blocks, not to statements.
IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, const Info&, Block* entry) {
    Common::ObjectPool<Statement> stmt_pool{kStatementChunkSize};
    GotoPass goto_pass{cfg, entry, stmt_pool};
    IR::AbstractSyntaxList syntax_list;
    TranslatePass{pools, cfg, stmt_pool, syntax_list}.Visit(goto_pass.RootStatement(), nullptr,
                                                            nullptr);
    return syntax_list;
}

} // namespace Shader::Gcn
