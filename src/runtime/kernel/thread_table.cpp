// The process-wide thread table: record allocation, the thread and attribute
// lists, and the report line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/thread_record.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime {
namespace {

// Allocates thread records and keeps the lists by which the addresses the game passes as handles
// are checked. Thread handles go through thread_listed and attribute variables through find_attr.
// Both take the table lock themselves, which a caller may already hold because the mutex is
// recursive; unlist_thread_locked relies on its caller for it.
std::atomic<uint32_t> next_tid{1};

}  // namespace

ThreadAttr default_attr() {
    ThreadAttr attr{};
    attr.tag = kAttrTag;
    attr.detach_state = 0;
    attr.sched_policy = 1;
    attr.priority = 700;
    attr.inherit_sched = 4;
    attr.stack_size = 0x100000;
    attr.guard_size = 0x1000;
    attr.affinity = 0x7F;
    return attr;
}

ThreadAttr default_thread_attr() {
    ThreadAttr attr = default_attr();
    // A record's private copy carries no tag, so it does not pass for an attribute object in
    // find_attr.
    attr.tag = 0;
    attr.inherit_sched = 0;
    attr.guard_size = 0;
    return attr;
}

ThreadTable& thread_table() {
    static ThreadTable table;
    return table;
}

ThreadRecord* new_thread_record() {
    auto* record = new (std::nothrow) ThreadRecord{};
    // fetch_add returns the old value, so the first record gets id 2.
    if (record) record->tid = next_tid.fetch_add(1) + 1;
    return record;
}

void publish_thread(ThreadRecord* record) {
    ThreadTable& table = thread_table();
    std::lock_guard lock(table.lock);
    record->next = table.threads;
    table.threads = record;
}

void unlist_thread_locked(ThreadRecord* record) {
    // Walks the links rather than the records, so the head needs no special case; a record that is
    // not listed changes nothing.
    for (ThreadRecord** link = &thread_table().threads; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            return;
        }
    }
}

bool thread_listed(const ThreadRecord* record) {
    if (!record) return false;
    ThreadTable& table = thread_table();
    std::lock_guard lock(table.lock);
    // Only addresses are compared: `record` may be stale or made up and must not be read before it
    // is found here.
    for (const ThreadRecord* r = table.threads; r; r = r->next)
        if (r == record) return true;
    return false;
}

void set_record_name(ThreadRecord* record, const char* name) {
    std::strncpy(record->name, name, kThreadNameSize - 1);
    record->name[kThreadNameSize - 1] = '\0';
}

bool copy_guest_name(const char* name, char (&out)[kThreadNameSize]) {
    const long length = runtime_guest_read_string(name, out, kThreadNameSize);
    return length >= 0 || length == -ENAMETOOLONG;
}

ThreadAttr* find_attr(ThreadAttr* const* variable) {
    ThreadAttr* held = nullptr;
    if (!variable || !guest_load(variable, held) || !held) return nullptr;
    ThreadTable& table = thread_table();
    std::lock_guard lock(table.lock);
    // The address is matched against the list before the tag is read. The result stays valid only
    // while the caller keeps the lock, as thread_create does while copying it.
    for (ThreadAttr* a = table.attributes; a; a = a->next)
        if (a == held && a->tag == kAttrTag) return a;
    return nullptr;
}

}  // namespace dovo4::runtime

void runtime_thread_report() {
    dovo4::runtime::ThreadTable& table = dovo4::runtime::thread_table();
    std::lock_guard lock(table.lock);
    std::printf("Runtime: guest threads created=%zu, exited=%zu, joined=%zu\n",
                static_cast<size_t>(table.created), static_cast<size_t>(table.exited),
                static_cast<size_t>(table.joined_count));
}
