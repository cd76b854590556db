// The files a run makes for a moment to find where a file system that
// numbers its entries its own way (a FUSE view, a pool, an overlay) puts
// them: probes. Each look writes its probes down in a record of its own in
// the output folder, held locked while the run lives, before or as it makes
// them, and removes them and the record when done. A run killed while it
// looks leaves its record; a later run into the same output folder removes
// what the record names, each entry only while it is still what was made,
// and nothing that no record names: a file of a probe's name is the game's
// or the user's unless a dead run wrote it down.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ks {

class ProbeRecord {
public:
    // A record in `record_folder` (the output folder); where none can be
    // made there, the probes go unrecorded (removed at once all the same,
    // only a killed run would leave them).
    explicit ProbeRecord(const std::filesystem::path& record_folder);
    ~ProbeRecord();  // removes the probes still there, then the record
    ProbeRecord(const ProbeRecord&) = delete;
    ProbeRecord& operator=(const ProbeRecord&) = delete;

    // An empty file of a probe's name made in `folder` where the name was
    // free; "" where no file can be made there.
    std::string make_empty(const std::filesystem::path& folder);
    // Another name of the regular file `file`, of a probe's name in
    // `folder`; "" with `error` set where none can be made.
    std::string make_second_name(const std::filesystem::path& file, const std::filesystem::path& folder, int* error);
    // A link (to ".") of a probe's name in `folder`; "" where none can be made.
    std::string make_link(const std::filesystem::path& folder);

    // Whether every probe made is still there as it was made (another
    // program removed none of them meanwhile).
    bool all_there() const;
    // Removes the probes, in the order they were made.
    void remove_probes();

private:
    enum class Kind { kEmpty, kSecondName, kLink };
    struct Made {
        Kind kind;
        std::string path;
        dev_t device;
        ino_t inode;
    };
    void write_down(const Made& made);

    int fd_ = -1;
    std::string path_;
    std::vector<Made> made_;
};

// Removes, in `record_folder`, what the records of runs that no longer live
// name: of a record this user's runs wrote, every entry still as it was
// made, then the record; of a record the superuser's run wrote, the entries
// that are this user's files (another name of one of them). A record held
// by a live run, another user's, or anything of a record's name that is no
// record is left as it is.
void remove_dead_runs_probes(const std::filesystem::path& record_folder);

// Whether `name` is a record's (".ks-" six letters or digits ".probes").
bool is_probe_record_name(const std::string& name);

} // namespace ks
