// The files of one run, written all or nothing: each is staged as a new
// temporary beside its target, and commit renames them all at once under
// the folders' locks. Until then, and whenever something fails, the
// folders' earlier files are untouched and the temporaries are removed.
// A target that is a character device or a FIFO (/dev/null, a pipe to a
// reader) is written into in place, from a temporary in the system's
// temporary folder; any other target that is not a regular file is
// refused. Nothing but a regular file is ever replaced.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/os/system.h"

namespace tolvan {

// Before any analysis runs: `folder` is a folder this process can write
// into, or one it can create. Throws InputError naming `option`.
void check_output_folder(const std::string &folder, const std::string &option);

// Creates `folder` and its parents as needed. Throws InputError.
void make_output_folder(const std::string &folder, const std::string &option);

class FileSet {
  public:
    // The random part of a temporary's name (".op.csv.XXXXXX").
    using Suffixes = std::function<std::string()>;

    FileSet();
    explicit FileSet(Suffixes suffixes);
    ~FileSet();
    FileSet(const FileSet &) = delete;
    FileSet &operator=(const FileSet &) = delete;

    // Stages `content` (or `text`) as the file `name` in the existing `folder`, whose
    // option `option` names it in messages, and returns the temporary's
    // path. The same folder and name staged again (however the folder is
    // spelled) by the same option, or by --csv and --plot (the same
    // tables), is the first one's; by another option it is refused: two
    // outputs never share a path. Throws InputError.
    std::string stage(const std::string &folder, const std::string &name,
                      const os::Content &content, const std::string &option);
    std::string stage(const std::string &folder, const std::string &name, const std::string &text,
                      const std::string &option);

    // `path` is a file the run reads: staging over it (the same file,
    // through any name or link) is refused.
    void protect(const std::string &path);

    // Removes a staged file's temporary: it will not be committed.
    void drop(const std::string &temporary);

    // Renames every staged file to its target, with SIGINT and SIGTERM held
    // back and every folder locked, once no target is a folder. Throws
    // InputError, then with no target changed.
    void commit();

  private:
    struct Entry {
        std::string folder_key; // the folder's canonical path
        std::string name;
        std::string target;
        std::string temporary;
        std::string option;
        bool in_place = false; // written into the target (write_into_stream)
    };
    Suffixes suffixes_;
    std::vector<std::string> inputs_;
    std::vector<Entry> entries_;
};

} // namespace tolvan
