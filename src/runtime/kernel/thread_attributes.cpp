// Thread attribute objects: the guest's variable holds an object's address,
// valid while a tagged object at that address is on the attribute list.
#include <new>

#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/kernel_errors.h"
#include "runtime/kernel/thread_record.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime {
namespace {

ThreadAttr** as_variable(AttrVariable* attr) { return reinterpret_cast<ThreadAttr**>(attr); }

// Why no live object was found: EFAULT's code for a variable naming no
// readable memory, else EINVAL's.
int32_t lookup_error(AttrVariable* attr) {
    ThreadAttr* held = nullptr;
    // A null attr skips the load and gets kErrInval, as does a readable variable whose value names
    // no live object.
    return attr && !guest_load(as_variable(attr), held) ? kErrFault : kErrInval;
}

// A value stored through the game's out pointer: EINVAL's code for a null
// one, EFAULT's for one naming no writable memory.
template <typename T>
int32_t put(T* out, const T& value) {
    if (!out) return kErrInval;
    return guest_store(out, value) ? 0 : kErrFault;
}

// Runs `change` on the live object under the table lock, so that a concurrent
// destroy cannot free it in between; EINVAL when the variable holds none.
template <typename Change>
int32_t with_attr(AttrVariable* attr, Change change) {
    // Held through the whole of `change`, guest loads and stores included, so a callback must not
    // take the table lock again.
    std::lock_guard lock(thread_table().lock);
    ThreadAttr* object = find_attr(as_variable(attr));
    if (!object) return lookup_error(attr);
    return change(*object);
}

}  // namespace

// Makes an object with default values and puts its address in the guest's variable. The
// destination is prepared before the allocation, so a bad pointer fails with nothing to undo.
int32_t attr_init(AttrVariable* attr) {
    if (!attr) return kErrInval;
    if (runtime_guest_prepare_destination(attr, sizeof *attr) != 0) return kErrFault;
    auto* object = new (std::nothrow) ThreadAttr(default_attr());
    if (!object) return kErrNomem;
    ThreadTable& table = thread_table();
    // Covers both the store and the linking, so no other thread holding this lock sees a variable
    // whose object is not yet listed.
    std::lock_guard lock(table.lock);
    // Stored before the object is linked; on failure a plain delete is enough, as the list does
    // not know it yet.
    if (!guest_store(as_variable(attr), object)) {
        delete object;
        return kErrFault;
    }
    object->next = table.attributes;
    table.attributes = object;
    return 0;
}

// Looks up, clears the variable, unlinks and frees under one hold of the lock, so with_attr in
// another thread sees the object either whole or not at all. A second destroy finds nothing and
// gets an error.
int32_t attr_destroy(AttrVariable* attr) {
    ThreadTable& table = thread_table();
    std::lock_guard lock(table.lock);
    ThreadAttr* object = find_attr(as_variable(attr));
    if (!object) return lookup_error(attr);
    // Cleared before the object goes: a variable that cannot be cleared
    // keeps a live object.
    if (!guest_store(as_variable(attr), static_cast<ThreadAttr*>(nullptr))) return kErrFault;
    for (ThreadAttr** link = &table.attributes; *link; link = &(*link)->next) {
        if (*link == object) {
            *link = object->next;
            break;
        }
    }
    object->tag = 0;
    delete object;
    return 0;
}

// Overwrites an existing attribute object with the thread's recorded attributes. The attribute is
// checked before the thread, so when both are bad the attribute's error is returned.
int32_t attr_get(ThreadHandle thread, AttrVariable* attr) {
    auto* record = static_cast<ThreadRecord*>(thread);
    std::lock_guard lock(thread_table().lock);
    ThreadAttr* object = find_attr(as_variable(attr));
    if (!object) return lookup_error(attr);
    if (!record) return kErrInval;
    if (!thread_listed(record)) return kErrSrch;
    // The struct assignment also replaces next and tag. Without this saved link, the objects
    // behind this one would drop off the list.
    ThreadAttr* link = object->next;
    *object = record->attr;
    // Set again because the copy brought the record's own tag, and find_attr must go on accepting
    // this object.
    object->tag = kAttrTag;
    object->next = link;
    // Taken from the record's current flag, not from the copied attributes.
    object->detach_state = record->detached.load() ? 1 : 0;
    return 0;
}

// A null mask is reported only after the attribute is found, since put runs inside with_attr.
int32_t attr_get_affinity(AttrVariable* attr, uint64_t* mask) {
    return with_attr(attr, [&](ThreadAttr& a) {
        return put(mask, a.affinity);
    });
}

int32_t attr_set_stacksize(AttrVariable* attr, uint64_t size) {
    return with_attr(attr, [&](ThreadAttr& a) {
        // The minimum itself is accepted. There is no upper limit or rounding: the size is stored
        // as given.
        if (size < kMinStackSize) return kErrInval;
        a.stack_size = size;
        return 0;
    });
}

int32_t attr_set_detachstate(AttrVariable* attr, int32_t state) {
    return with_attr(attr, [&](ThreadAttr& a) {
        if (state < 0 || state > 1) return kErrInval;
        a.detach_state = static_cast<uint32_t>(state);
        return 0;
    });
}

int32_t attr_set_schedpolicy(AttrVariable* attr, int32_t policy) {
    return with_attr(attr, [&](ThreadAttr& a) {
        // Accepts 1, 2 and 3; 0 or 4 gives kErrInval and leaves the old policy in place.
        if (policy < 1 || policy > 3) return kErrInval;
        a.sched_policy = static_cast<uint32_t>(policy);
        return 0;
    });
}

int32_t attr_set_schedparam(AttrVariable* attr, const int32_t* param) {
    return with_attr(attr, [&](ThreadAttr& a) {
        if (!param) return kErrInval;
        // Loaded into a local first, so an unreadable param leaves the object's priority
        // unchanged. The value's range is not checked.
        int32_t priority = 0;
        if (!guest_load(param, priority)) return kErrFault;
        a.priority = priority;
        return 0;
    });
}

// Stores the mask as given, 0 included; attr_get_affinity reads the same field back.
int32_t attr_set_affinity(AttrVariable* attr, uint64_t mask) {
    return with_attr(attr, [&](ThreadAttr& a) {
        a.affinity = mask;
        return 0;
    });
}

int32_t attr_set_inheritsched(AttrVariable* attr, int32_t inherit) {
    return with_attr(attr, [&](ThreadAttr& a) {
        // Only 0 and 4 are valid; the values between them, such as 1, are refused.
        if (inherit != 0 && inherit != 4) return kErrInval;
        a.inherit_sched = static_cast<uint32_t>(inherit);
        return 0;
    });
}

int32_t attr_get_detachstate(AttrVariable* attr, int32_t* state) {
    return with_attr(attr, [&](ThreadAttr& a) {
        return put(state, static_cast<int32_t>(a.detach_state));
    });
}

int32_t attr_get_stacksize(AttrVariable* attr, uint64_t* size) {
    return with_attr(attr, [&](ThreadAttr& a) {
        return put(size, a.stack_size);
    });
}

int32_t attr_get_schedparam(AttrVariable* attr, int32_t* param) {
    return with_attr(attr, [&](ThreadAttr& a) {
        return put(param, a.priority);
    });
}

// Any size is accepted, unlike the stack size, which has a minimum.
int32_t attr_set_guardsize(AttrVariable* attr, uint64_t size) {
    return with_attr(attr, [&](ThreadAttr& a) {
        a.guard_size = size;
        return 0;
    });
}

// The posix_ variants run the same functions and pass the result through posix_result, so argument
// rules changed above change here too.
int32_t posix_attr_init(AttrVariable* attr) { return posix_result(attr_init(attr)); }
int32_t posix_attr_destroy(AttrVariable* attr) { return posix_result(attr_destroy(attr)); }
int32_t posix_attr_set_detachstate(AttrVariable* attr, int32_t state) {
    return posix_result(attr_set_detachstate(attr, state));
}
int32_t posix_attr_set_stacksize(AttrVariable* attr, uint64_t size) {
    return posix_result(attr_set_stacksize(attr, size));
}
int32_t posix_attr_set_schedparam(AttrVariable* attr, const int32_t* param) {
    return posix_result(attr_set_schedparam(attr, param));
}

}  // namespace dovo4::runtime
