#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/progress.h"
#include "base/secret.h"
#include "names/entry_names.h"
#include "zip/reader.h"

namespace quorvel {

// Extracts the ZIP archive at `archive` into a new folder `target` (0700).
// Every name piece must pass the Windows name rules, so nothing is written
// outside `target`; links and special entries are refused, Finder metadata
// is skipped, files are created exclusively with 0600. When the archive
// carries a quarantine mark, `target` and every folder and file made in it
// carry it too from their creation on, before any content; a volume that
// keeps no extended attributes is no failure, any other failure to read or
// set the mark is.
//
// Threads: this thread decides every entry and creates every file in
// central-directory order; `workers` threads (0: one per core, or the
// build's fixed count, as for pack), this one among them, write the content.
// With one worker this thread writes it all itself, in turn. With more, a
// large file is decoded by one of them while another that is idle writes it
// (content_workers.h). The outcome is
// that of one thread: the failure of the earliest entry in order, and nothing
// after it started. Returns only after every worker has stopped.
//
// Names without the UTF-8 flag are read in `options.nameEncoding` when given
// (a name it cannot read is refused), else in the encoding guessed from all
// of them. With `options.progress`, the totals are taken from the central
// directory once it is read: the folders and regular files that will be
// written (the Finder metadata test included) and the files' recorded sizes.
// Then each folder made, each file finished and each content byte written is
// counted.
//
// Encrypted entries open with `options.password` (nullptr: none given),
// whose keys the workers derive. Before anything is made, a file entry
// encrypted in a way this program cannot read fails with
// unsupportedEncryption, and without a password the first encrypted one that
// would be written fails with passwordRequired (a ".DS_Store", skipped by its
// name, needs none; an "._" file, which only its content shows to be Finder
// metadata or not, is named only when no other file is encrypted); a password
// that fits no key fails that entry with passwordWrong. Each names its entry:
// "sentence (name)". Then, still before anything is made, files that would
// not fit in the free space of the volume that holds `target` fail the run
// with messages::kNoSpace, saying how much is needed and how much is free.

// What unpack makes directly in its target folder: the first piece of every
// name it makes, a folder or a file. Entries skipped (Finder metadata, the
// archive's own "./") add nothing.
class TopItems {
 public:
  // `name`: a name made below the target, in NFC, without a trailing "/";
  // `file`: it is a file's.
  void add(std::string_view name, bool file);
  // The one item, when every name made starts with it.
  std::optional<std::string_view> only() const {
    if (several_ || !first_) return std::nullopt;
    return std::string_view(*first_);
  }
  // Whether that item is a file (and not a folder).
  bool onlyIsFile() const { return file_; }
  // Where that item is, below the target.
  std::string onlyPath() const { return within_.empty() ? *first_ : within_ + "/" + *first_; }

  // Items are counted inside `folder` (below the target, NFC, no trailing
  // "/"), under which every name made lies: when one entry is chosen, it is
  // the item, not the first folder above it.
  void within(std::string folder) { within_ = std::move(folder); }

 private:
  std::optional<std::string> first_;
  std::string within_;
  bool file_ = false;
  bool several_ = false;
};

// `topItems`, when given, learns what was made at the top, also when the run
// fails.
//
// With `options.entriesFd`, only the entries the front end chose are
// written and judged: the descriptor's indices (entry_choice.h), read once
// the archive is open and before anything is made, and all below a chosen
// folder; the folders above them are made as parents. A list that cannot be
// read or names no entry fails with its sentence.
//
// With `options.testOnly`, nothing is made at all: `target` is not used, and
// every file that would be written is read through its verified content
// stream on the workers, as it would be when written. A name that
// exclusive creation would refuse is then told by NameClashes
// (kEntryNameTaken, naming both entries), since nothing is created to find
// it out. Progress counts the bytes verified.
struct UnpackOptions {
  unsigned workers = 0;  // 0: one per core (or the build's fixed number)
  std::optional<NameEncoding> nameEncoding;
  Progress* progress = nullptr;
  const Secret* password = nullptr;
  TopItems* topItems = nullptr;
  std::optional<int> entriesFd;
  bool testOnly = false;
};
Error unpack(const CancelToken& token, const std::string& archive, const std::string& target,
             const UnpackOptions& options = {});

}  // namespace quorvel
