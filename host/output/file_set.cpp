/*
 * Collects a run's output files as temporaries and moves them to their targets together at the
 * end. Staging checks the target, writes the content under a hidden name and records an entry;
 * commit erases each entry once it is dealt with, and the destructor removes the temporaries of
 * those still listed. The entry list is thus the one record of which temporaries remain. Inputs
 * must be protected before anything is staged, since a target is compared just with the inputs
 * known by then, and the output folder must exist by that time too.
 */
#include "host/output/file_set.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <system_error>

#include "host/os/system.h"
#include "host/text/errors.h"

namespace tolvan {

namespace fs = std::filesystem;

namespace {

// Draws six characters from 62. The generator is seeded once and kept, so later calls continue its
// sequence. sizeof letters is 63 with the closing NUL, which makes 63 - 2 = 61 the last valid
// index.
std::string random_suffix() {
    static std::mt19937_64 generator{std::random_device{}()};
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string suffix(6, ' ');
    for (char &c : suffix) {
        c = letters[pick(generator)];
    }
    return suffix;
}

[[noreturn]] void cannot_write(const std::string &option, const std::string &path,
                               const std::string &reason) {
    throw InputError("tolvan: " + option + ": cannot write " + path + ": " + reason);
}
[[noreturn]] void cannot_write(const std::string &option, const std::string &path,
                               std::error_code error) {
    cannot_write(option, path, error.message());
}

// How an output treats what is at its target already.
enum class Target { Replaced, InPlace };

// Replaced: nothing there yet, a regular file, or a folder (refused when
// committing, as before). InPlace: a character device or a FIFO. Anything
// else is refused here.
Target target_treatment(const std::string &target, const std::string &option) {
    // status follows links, so a link to /dev/null is treated as the device itself. A target whose
    // status cannot be read does not count as existing and falls through to Replaced.
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (fs::is_character_file(status) || fs::is_fifo(status)) {
        return Target::InPlace;
    }
    if (fs::is_block_file(status)) {
        cannot_write(option, target, "it is a block device, not a file");
    }
    if (fs::is_socket(status)) {
        cannot_write(option, target, "it is a socket, not a file");
    }
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
        cannot_write(option, target, "it is not a regular file");
    }
    return Target::Replaced;
}

// --csv and --plot stage the same tables; any other pair of options
// naming one path is a clash.
bool same_content(const std::string &a, const std::string &b) {
    return a == b || (a != "--raw" && b != "--raw");
}

} // namespace

void check_output_folder(const std::string &folder, const std::string &option) {
    const std::string prefix = "tolvan: " + option + " " + folder + ": ";
    std::error_code error;
    // Made absolute so that the climb ends at a root: the parent of a plain "out" is an empty
    // path, and the current folder would go unchecked.
    fs::path path = fs::absolute(folder, error);
    if (error) {
        throw InputError(prefix + "cannot create the directory: " + error.message());
    }
    // The folder itself, or the nearest folder above it that exists.
    for (bool itself = true;; itself = false) {
        // A path that is missing or cannot be looked up does not count as existing, so the loop
        // climbs. For /data/a/b with just /data there, the third pass tests /data, with `itself`
        // false.
        const fs::file_status status = fs::status(path, error);
        if (fs::exists(status)) {
            if (!fs::is_directory(status)) {
                throw InputError(prefix + "cannot create the directory: " +
                                 std::make_error_code(std::errc::not_a_directory).message());
            }
            if (!os::folder_writable(path.string())) {
                throw InputError(prefix +
                                 (itself ? "cannot write into the directory: "
                                         : "cannot create the directory: ") +
                                 std::make_error_code(std::errc::permission_denied).message());
            }
            return;
        }
        if (!path.has_relative_path()) {
            return; // a root that is not there: creating it will say why
        }
        path = path.parent_path();
    }
}

void make_output_folder(const std::string &folder, const std::string &option) {
    std::error_code error;
    // A folder that exists already is no error here, so calling this again does no harm.
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder)) {
        throw InputError("tolvan: " + option + " " + folder + ": cannot create the directory" +
                         (error ? ": " + error.message() : std::string()));
    }
}

FileSet::FileSet() : FileSet(random_suffix) {}

FileSet::FileSet(Suffixes suffixes) : suffixes_(std::move(suffixes)) {}

FileSet::~FileSet() {
    for (const Entry &entry : entries_) {
        os::remove_temporary(entry.temporary);
    }
}

std::string FileSet::stage(const std::string &folder, const std::string &name,
                           const std::string &text, const std::string &option) {
    // Wraps the text as content that is written in one piece, so that both overloads go through
    // the same checks.
    return stage(
        folder, name, [&](const std::function<bool(std::string_view)> &write) { write(text); },
        option);
}

std::string FileSet::stage(const std::string &folder, const std::string &name,
                           const os::Content &content, const std::string &option) {
    const fs::path base(folder);
    const std::string target = (base / name).string();
    std::error_code error;
    // canonical resolves links, dots and relative spellings, so out and ./out give one key. It
    // fails if the folder does not exist.
    const std::string key = fs::canonical(base, error).string();
    if (error) {
        cannot_write(option, target, error);
    }
    for (const Entry &entry : entries_) {
        if (entry.folder_key == key && entry.name == name) {
            if (!same_content(entry.option, option)) {
                cannot_write(option, target, entry.option + " writes the same file");
            }
            // The new content is not written: the caller shares the first temporary, and the entry
            // keeps the first option for its messages.
            return entry.temporary;
        }
    }
    for (const std::string &input : inputs_) {
        std::error_code ignored;
        // For a target that does not exist yet, equivalent returns false, so a new file passes.
        if (fs::equivalent(target, input, ignored)) {
            cannot_write(option, target, "the run reads that file");
        }
    }
    const bool in_place = target_treatment(target, option) == Target::InPlace;
    // A stream's content waits in the temporary folder, not beside the
    // device or FIFO.
    std::error_code temp_error;
    const fs::path staging = in_place ? fs::temp_directory_path(temp_error) : base;
    if (temp_error) {
        cannot_write(option, target, temp_error);
    }
    // A name that something else holds already is passed over, never used.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = (staging / ("." + name + "." + suffixes_())).string();
        error = os::create_temporary(temporary, content);
        if (!error) {
            // Recorded after the creation succeeded, so that cleaning up does not touch a name
            // that something else holds.
            entries_.push_back({key, name, target, temporary, option, in_place});
            return temporary;
        }
        // Just a taken name is worth another suffix. After 100 taken names the error is still
        // file_exists, and that is what gets reported.
        if (error != std::errc::file_exists) {
            break;
        }
    }
    cannot_write(option, target, error);
}

void FileSet::protect(const std::string &path) {
    inputs_.push_back(path);
}

// A path that matches no entry is ignored. Where two options share an entry, dropping it withdraws
// the file for both.
void FileSet::drop(const std::string &temporary) {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry &e) { return e.temporary == temporary; });
    if (found != entries_.end()) {
        os::remove_temporary(found->temporary);
        entries_.erase(found);
    }
}

void FileSet::commit() {
    // Declared before the locks and so destroyed after them: signals stay held until the folders
    // are unlocked.
    os::SignalsHeld held;
    // Folders locked in one order, so that two runs never wait on each other.
    std::vector<const Entry *> by_folder;
    for (const Entry &entry : entries_) {
        // These pointers are valid until the first erase from entries_, so by_folder serves the
        // locking alone.
        by_folder.push_back(&entry);
    }
    std::sort(by_folder.begin(), by_folder.end(),
              [](const Entry *a, const Entry *b) { return a->folder_key < b->folder_key; });
    std::vector<os::FolderLock> locks;
    for (std::size_t i = 0; i < by_folder.size(); ++i) {
        // Sorting put equal keys side by side, so a folder is locked once: /a, /b, /a becomes /a,
        // /a, /b and takes two locks.
        if (i > 0 && by_folder[i]->folder_key == by_folder[i - 1]->folder_key) {
            continue;
        }
        std::error_code error;
        os::FolderLock lock(by_folder[i]->folder_key, error);
        if (error) {
            cannot_write(by_folder[i]->option, by_folder[i]->target, error);
        }
        // Moved into the vector so that the lock lasts until commit ends, not just for this pass.
        locks.push_back(std::move(lock));
    }
    for (const Entry &entry : entries_) {
        std::error_code error;
        // symlink_status does not follow a link, so a link to a folder is not refused here. This
        // loop finishes before the first target is written or renamed.
        if (fs::is_directory(fs::symlink_status(entry.target, error))) {
            cannot_write(entry.option, entry.target,
                         std::make_error_code(std::errc::is_a_directory));
        }
    }
    // Streams first: a device that is full, or a FIFO whose reader has
    // gone, fails the commit before any file is renamed.
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        if (!entry->in_place) {
            ++entry;
            continue;
        }
        const std::error_code error = os::write_into_stream(entry->temporary, entry->target);
        if (error) {
            cannot_write(entry->option, entry->target, error);
        }
        // With the content delivered, temporary and entry both go, which leaves the loop below
        // just the entries to rename.
        os::remove_temporary(entry->temporary);
        entry = entries_.erase(entry);
    }
    while (!entries_.empty()) {
        const Entry &entry = entries_.front();
        // If this fails, the entry is still listed, so the destructor removes its temporary along
        // with the later ones.
        const std::error_code error = os::commit_temporary(entry.temporary, entry.target);
        if (error) {
            cannot_write(entry.option, entry.target, error);
        }
        entries_.erase(entries_.begin());
    }
}

} // namespace tolvan
