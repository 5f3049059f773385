/*
 * Turns log lines into findings, each with a code, an explanation and the surrounding lines.
 * SourceRules::evaluate judges one line at a time and remembers what it has reported, so lines
 * must arrive in log order and each source needs its own SourceRules. A solution header comes back
 * without an explanation; the caller gathers the item lines after it with solution_item and words
 * them with solution_explanation. The trigger literals and trigger_active tell a reader which
 * lines it may skip without changing the result, so they have to stay in step with the rules in
 * evaluate.
 */
#include "log_diagnostics/rules.h"

#include <algorithm>

#include "lib/text.h"
#include "log_diagnostics/diagnostics.h"

namespace kw::diagnostics {

// Row order is priority: evaluate stops at the first unreported row whose pattern occurs in the
// line. The row index is also the row's bit in reported_ and its place in kTriggerLiterals, so
// moving rows means updating kNoClassDefRow and kClassNotFoundRow too. Patterns are matched as
// case-sensitive substrings.
const std::array<KnownError, kKnownErrorCount> kKnownErrors = {{
    {"KETL-001", "OutOfMemoryError", true,
     "The server ran out of allocated RAM. Try increasing the RAM allocation on the Overview page."},
    {"KETL-002", "Address already in use", true,
     "Another process is already using this server's port. Stop whatever else is using it, or change the port "
     "on the Networking page."},
    {"KETL-003", "Could not reserve enough space", true,
     "The JVM couldn't allocate the requested heap size - this machine may not have enough free RAM for the "
     "configured allocation."},
    {"KETL-004", "Exception in thread \"main\"", true,
     "The server crashed with an unhandled exception during startup - check the lines above this one for the "
     "actual cause."},
    {"KETL-005", "Exception ticking world", true,
     "A world-tick exception, often caused by a corrupted chunk or a mod that doesn't handle some world data "
     "correctly."},
    {"KETL-006", "Missing or unsupported mandatory dependencies", true,
     "A mod is missing a required dependency. Install the listed dependency, or remove the mod that needs it."},
    {"KETL-007", "net.fabricmc.loader.impl.FormattedException", false,
     "Fabric Loader refused to start, confirming the dependency problem reported above this line - not a "
     "separate issue on its own."},
    {"KETL-008", "duplicate mod", true,
     "Two installed mods are registering the same ID - remove the duplicate copy of one of them."},
    {"KETL-009", "NoClassDefFoundError", true,
     "A required class couldn't be found at runtime - usually a missing or version-mismatched mod/library."},
    {"KETL-010", "ClassNotFoundException", true,
     "A required class couldn't be found at runtime - usually a missing or version-mismatched mod/library."},
    {"KETL-011", "Mixin apply for mod", true,
     "A mod's Mixin (runtime code-patching) failed to apply - usually a Minecraft/mod version mismatch."},
    {"KETL-012", "A fatal error has been detected by the Java Runtime Environment", true,
     "The JVM itself crashed (a native crash), often from a broken/incompatible native library one of the mods "
     "uses."},
    {"KETL-013", "StackOverflowError", true,
     "Infinite recursion somewhere - often a broken data pack function or mod script."},
    {"KETL-014", "Watchdog", true,
     "The server's watchdog force-killed it for freezing - a mod or plugin likely hung a game tick."},
    {"KETL-015", "Failed to bind to port", true,
     "The server couldn't bind to its configured port - something else may already be using it."},
    {"KETL-016", "corrupted", true, "Something on disk (a world file, mod cache, etc.) is reporting as corrupted."},
}};

// These win over all other rules: a line holding one gives nothing, even if it also holds an error
// pattern.
const std::array<std::string_view, 4> kNoiseMarkers = {
    "is deprecated and will be removed", "Ambiguity between arguments", "Advancement", "Cannot infer type for"};

const std::string_view kSolutionHeader = "A potential solution has been determined";

const std::string_view kClientOnlyModExplanation =
    "A client-only mod (like Sodium, Iris, or a shader pack) is installed on this server. Servers don't render "
    "anything, so these client-side mods can't run here and will crash the server on startup. Remove it from the "
    "mods folder. See kettleway.app/docs/errors#KETL-017 for the full list of known client-only mods.";

const std::string_view kUnresolvedSolutionExplanation =
    "Fabric Loader couldn't automatically resolve a mod's dependencies - check the \"Mod '...' requires ...\" "
    "lines below this one for exactly what's missing.";

// trigger_active depends on this layout: indices 0 to 15 are the table rows, 16 the solution
// header, 17 and 18 the two dependency forms. The client-only rule needs no literal of its own,
// because it also requires the pattern of row 8 or 9. A rule that can fire on a line without any
// of these texts needs an entry here, or the file reader would skip its lines.
const std::array<std::string_view, kTriggerCount> kTriggerLiterals = [] {
  std::array<std::string_view, kTriggerCount> t{};
  for (std::size_t i = 0; i < kKnownErrorCount; ++i) t[i] = kKnownErrors[i].pattern;
  t[kKnownErrorCount] = kSolutionHeader;
  t[kKnownErrorCount + 1] = "Mod ID:";
  t[kKnownErrorCount + 2] = "which is missing!";
  return t;
}();

namespace {

// Positions in kKnownErrors counted from zero, hence one less than the number in the code.
constexpr std::size_t kNoClassDefRow = 8;     // KETL-009
constexpr std::size_t kClassNotFoundRow = 9;  // KETL-010

bool contains(std::string_view line, std::string_view what) { return line.find(what) != std::string_view::npos; }

// The Forge and NeoForge form: "Mod ID: 'x', Requested by: 'y', Expected range: '...', Actual
// version: '...'".
std::optional<std::string> forge_dependency(std::string_view line) {
  // The mod ID and the requester are required; without either, the line is not taken as this form.
  // A missing range is tolerated and leaves the version text empty.
  auto mod_id = value_after_label(line, "Mod ID:");
  if (!mod_id) return std::nullopt;
  auto requested_by = value_after_label(line, "Requested by:");
  if (!requested_by) return std::nullopt;
  std::string range = value_after_label(line, "Expected range:").value_or(std::string());
  auto actual = value_after_label(line, "Actual version:");
  // An absent or empty version, or one such as '[MISSING]', reads as not installed; '1.2' gives
  // "only has version 1.2 installed".
  std::string phrase = (!actual || actual->empty() || contains(*actual, "MISSING"))
                           ? std::string("isn't installed at all")
                           : "only has version " + *actual + " installed";
  return "'" + *requested_by + "' requires '" + *mod_id + "' (version " + range + "), but " + phrase +
         ". Install a matching version of '" + *mod_id + "', or remove '" + *requested_by + "'.";
}

// The Fabric form: "- Mod 'Name' (id) 1.0 requires version X of mod 'Y' (y), which is missing!".
std::optional<std::string> fabric_dependency(std::string_view line) {
  // For "- Mod 'Lib' (lib) 1.0 requires version 2 of mod 'Y' (y), which is missing!" the parts are
  // name "Lib", id "lib", requirement "version 2" and target "mod 'Y' (y)". Any part that can't be
  // found rejects the line, which then goes on to the later rules.
  std::string_view t = trim_unicode(line);
  if (!t.starts_with('-')) return std::nullopt;
  std::string_view h = trim_unicode(t.substr(1));
  constexpr std::string_view kMod = "Mod '";
  if (!h.starts_with(kMod) || !h.ends_with("which is missing!")) return std::nullopt;
  constexpr std::string_view kRequires = " requires ";
  const std::size_t r = h.find(kRequires);
  if (r == std::string_view::npos) return std::nullopt;
  // The search stops at " requires " so that the quoted name of the required mod can't be taken
  // for the requiring one.
  const std::size_t q = h.substr(0, r).find("' (");
  // A quote that closes before the name begins, as in "Mod ' (", gives q = 4, and q - kMod.size()
  // would wrap around.
  if (q == std::string_view::npos || q < kMod.size()) return std::nullopt;
  const std::string_view name = h.substr(kMod.size(), q - kMod.size());
  const std::size_t id_start = q + 3;
  const std::size_t close = h.substr(0, r).find(')', id_start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view id = h.substr(id_start, close - id_start);
  const std::string_view rest = h.substr(r + kRequires.size());
  const std::size_t of = rest.find(" of ");
  if (of == std::string_view::npos) return std::nullopt;
  const std::string_view requirement = trim_unicode(rest.substr(0, of));
  const std::string_view after = rest.substr(of + 4);
  const std::size_t comma = after.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view target = trim_unicode(after.substr(0, comma));
  std::string out;
  out.append(name).append(" (").append(id).append(") needs ").append(requirement).append(" of ").append(target);
  out.append(", which isn't installed. Install ").append(target).append(" (").append(requirement);
  out.append(") to fix this.");
  return out;
}

}  // namespace

LineVerdict SourceRules::evaluate(std::string_view line) {
  LineVerdict v;
  // The verdict starts as Nothing, so returning it untouched means no finding.
  for (auto marker : kNoiseMarkers)
    if (contains(line, marker)) return v;

  if (contains(line, kSolutionHeader)) {
    // A repeated header ends here rather than falling through, and the items below it are then
    // judged as ordinary lines.
    if (reported_ & kSolutionBit) return v;
    reported_ |= kSolutionBit;
    v.kind = LineVerdict::Kind::Solution;
    v.code = "KETL-018";
    v.is_solution = true;
    return v;
  }

  // The Fabric form is tried when the Forge form does not fit. Both come before the table, so a
  // dependency line that also holds a table pattern is reported as KETL-019 and leaves that row
  // unreported.
  auto dependency = forge_dependency(line);
  if (!dependency) dependency = fabric_dependency(line);
  if (dependency) {
    // The key is the whole line, so the same dependency under a different timestamp counts as new.
    // An exact repeat gives nothing and does not reach the table.
    if (!dependency_lines_.emplace(line).second) return v;
    v.kind = LineVerdict::Kind::Finding;
    v.code = "KETL-019";
    v.explanation = std::move(*dependency);
    v.is_solution = false;
    return v;
  }

  // This has to precede the table, whose rows 8 and 9 match the same lines. It sets its own bit
  // and not the row's: of three identical lwjgl NoClassDefFoundError lines, the first gives
  // KETL-017, the second KETL-009 and the third nothing.
  if ((contains(line, "org/lwjgl") || contains(line, "org.lwjgl")) &&
      (contains(line, kKnownErrors[kNoClassDefRow].pattern) ||
       contains(line, kKnownErrors[kClassNotFoundRow].pattern)) &&
      !(reported_ & kClientOnlyBit)) {
    reported_ |= kClientOnlyBit;
    v.kind = LineVerdict::Kind::Finding;
    v.code = "KETL-017";
    v.explanation = std::string(kClientOnlyModExplanation);
    v.is_solution = true;
    return v;
  }

  for (std::size_t row = 0; row < kKnownErrorCount; ++row) {
    // A reported row is passed over, not a reason to stop: a line with both "Watchdog" and
    // "corrupted" gives KETL-014 first and, when it comes again, KETL-016.
    if (reported_ & (1u << row)) continue;
    const KnownError& e = kKnownErrors[row];
    if (!contains(line, e.pattern)) continue;
    reported_ |= 1u << row;
    v.kind = LineVerdict::Kind::Finding;
    v.code = e.code;
    v.explanation = std::string(e.explanation);
    v.is_solution = e.is_solution;
    return v;
  }
  return v;
}

bool SourceRules::trigger_active(std::size_t literal) const {
  // Answering false lets the finder drop the literal, so it must hold that no later line could
  // report through it.
  if (literal < kKnownErrorCount) {
    if (!(reported_ & (1u << literal))) return true;
    // Even after KETL-009 or KETL-010 is out, such a line may still name lwjgl and give KETL-017,
    // so both literals stay until that is reported as well.
    return (literal == kNoClassDefRow || literal == kClassNotFoundRow) && !(reported_ & kClientOnlyBit);
  }
  if (literal == kKnownErrorCount) return !(reported_ & kSolutionBit);
  return true;  // dependency lines are reported once per distinct text, never retired
}

std::optional<std::string> solution_item(std::string_view line) {
  // "- Install fabric-api, version 1.0 or later." becomes "fabric-api (version 1.0 or later)". The
  // first comma divides name from requirement, so later commas stay in the requirement.
  std::string_view t = trim_unicode(line);
  if (!t.starts_with('-')) return std::nullopt;
  std::string_view rest = trim_unicode(t.substr(1));
  constexpr std::string_view kInstall = "Install ";
  // The length check keeps the subtraction below from wrapping; the extra 1 is the final full
  // stop.
  if (!rest.starts_with(kInstall) || rest.size() < kInstall.size() + 1 || !rest.ends_with('.')) return std::nullopt;
  std::string_view middle = rest.substr(kInstall.size(), rest.size() - kInstall.size() - 1);
  const std::size_t comma = middle.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string item(trim_unicode(middle.substr(0, comma)));
  item.append(" (").append(trim_unicode(middle.substr(comma + 1))).append(")");
  return item;
}

std::string solution_explanation(const std::vector<std::string>& items) {
  // A header with no readable items still gets an explanation, one that points to the lines below
  // it.
  if (items.empty()) return std::string(kUnresolvedSolutionExplanation);
  std::string list;
  if (items.size() == 1) {
    list = items[0];
  } else if (items.size() == 2) {
    list = items[0] + " and " + items[1];
  } else {
    // Three or more items: a, b and c give "a, b, and c". The loop leaves the last one for the
    // line after it.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
      if (i) list += ", ";
      list += items[i];
    }
    list += ", and " + items.back();
  }
  return "Install " + list + " to fix this crash.";
}

}  // namespace kw::diagnostics

namespace kw {

std::optional<std::string> value_after_label(std::string_view line, std::string_view label) {
  const std::size_t at = line.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view after = line.substr(at + label.size());
  // Cutting at the next occurrence of the same label keeps a value that belongs to the repeat from
  // being read as this one's.
  after = after.substr(0, after.find(label));
  const std::size_t open = after.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = after.find('\'', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // Empty quotes give an empty string, not nullopt, so callers can tell a blank value from a
  // missing one.
  return std::string(after.substr(open + 1, close - open - 1));
}

std::vector<DiagnosticFinding> analyze_log_lines(std::string_view label, const std::vector<std::string>& lines) {
  using diagnostics::LineVerdict;
  std::vector<DiagnosticFinding> out;
  // One rule state for the whole list, so a table row is reported once per call.
  diagnostics::SourceRules rules;
  const std::size_t n = lines.size();
  std::size_t i = 0;
  while (i < n) {
    LineVerdict v = rules.evaluate(lines[i]);
    if (v.kind == LineVerdict::Kind::Nothing) {
      ++i;
      continue;
    }
    // Ordinary context is two lines either side, clipped to the list: a finding at 4 of 10 lines
    // takes 2 to 6. Scanning resumes at the very next line, so lines shown as context are still
    // judged themselves.
    std::size_t last = std::min(n - 1, i + 2);
    std::size_t next = i + 1;
    if (v.kind == LineVerdict::Kind::Solution) {
      std::vector<std::string> items;
      // Items are consumed here and not evaluated; the first line that is no item ends the block
      // and is judged next.
      while (next < n) {
        auto item = diagnostics::solution_item(lines[next]);
        if (!item) break;
        items.push_back(std::move(*item));
        ++next;
      }
      // A header at 4 with items at 5 and 6 leaves next at 7, so the context ends at 6. Without
      // items it ends at the header itself.
      last = next - 1;
      v.explanation = diagnostics::solution_explanation(items);
    }
    DiagnosticFinding f;
    f.file = std::string(label);
    f.code = std::string(v.code);
    f.explanation = std::move(v.explanation);
    f.line = lines[i];
    // The index is unsigned, so i - 2 is taken only from the third line on; the end is exclusive,
    // hence last + 1.
    f.context.assign(lines.begin() + static_cast<std::ptrdiff_t>(i >= 2 ? i - 2 : 0),
                     lines.begin() + static_cast<std::ptrdiff_t>(last + 1));
    f.is_solution = v.is_solution;
    out.push_back(std::move(f));
    i = next;
  }
  return out;
}

}  // namespace kw
