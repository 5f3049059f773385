#pragma once
// What the backups keep of the partial archives they are writing (backup.cpp's "archives being
// written"), shared with the start's removal of what a kill left (remove_interrupted_archives).
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace kw {

class App;

namespace partial_archives {

// The folder of the records of partial archives, in `app`'s data folder.
std::filesystem::path partial_records(const App& app);
// The records of this process's archives still being written, under partials_mu.
extern std::mutex partials_mu;
extern std::set<std::string> partials_writing;

}  // namespace partial_archives

}  // namespace kw
