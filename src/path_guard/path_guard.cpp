/*
 * Validates path text typed by a user and turns it into a canonical filesystem path, refusing with
 * a Validation error at the first rule that fails. The directory and existing-file guards check
 * the characters, let the system resolve the whole path, check its kind and then test the resolved
 * path against the system folders. The output-file guard resolves only the parent as written,
 * since the file need not exist yet, and joins the last name onto it unresolved. Path text is
 * split by a small parser of roots and components that follows either POSIX or Windows rules, so
 * the same code can be tested for both systems.
 */
#include "path_guard/path_guard.h"

#include <optional>

#include "base/utf8.h"
#include "platform/paths.h"

namespace veldrane {

namespace {

// Tab is the only C0 character let through; DEL and the C1 range 0x80 to 0x9F count as control
// too, so a newline or an escape in a path is refused.
bool is_control(char32_t c) { return (c < 0x20 && c != 0x09) || (c >= 0x7F && c <= 0x9F); }

AppError refuse(std::string message) { return AppError::validation(std::move(message)); }

// The system's own resolution of a path text: links, "." and ".." resolved, names as stored.
Result<std::filesystem::path> resolve(std::string_view path_text) { return resolve_path(path_from_utf8(path_text)); }

// Takes the text after the last dot of the file name and lowercases ASCII letters, so "Take.WAV"
// gives "wav" and "a.tar.gz" gives "gz". Entries of `allowed` are compared exactly, so they must
// be lowercase and without a dot. A name whose last dot is its first character, such as ".wav",
// has no extension here, and neither does a name that is not UTF-8.
bool extension_allowed(const std::filesystem::path& path, const std::vector<std::string>& allowed) {
  const std::optional<std::string> name = path_utf8(path.filename());
  if (!name) return false;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name->substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& entry : allowed) {
    if (entry == extension) return true;
  }
  return false;
}

enum class Part { Root, CurrentDir, ParentDir, Name };

struct Component {
  Part part;
  std::size_t start;
  std::size_t end;
};

bool is_separator(char c, PathSyntax syntax) { return c == '/' || (syntax == PathSyntax::Windows && c == '\\'); }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the root of a path text ends: "/" on POSIX systems; on Windows "C:\", "C:" (relative to
// that drive's current folder), "\" (the current drive), "\\server\share\", and the same
// behind "\\?\" ("\\?\C:\", "\\?\UNC\server\share\"). 0 when the text is relative.
std::size_t root_end(std::string_view text, PathSyntax syntax) {
  const auto separator_at = [&](std::size_t i) { return i < text.size() && is_separator(text[i], syntax); };
  const auto skip_name = [&](std::size_t i) {
    while (i < text.size() && !is_separator(text[i], syntax)) ++i;
    return i;
  };
  const auto skip_separator = [&](std::size_t i) { return separator_at(i) ? i + 1 : i; };
  // POSIX has one root form, a leading "/"; "//a" also ends its root at 1, and the empty name
  // after it is dropped later.
  if (syntax == PathSyntax::Posix) return separator_at(0) ? 1 : 0;
  // Drive forms: "C:\a" ends its root at 3, "C:a" at 2.
  if (text.size() >= 2 && is_drive_letter(text[0]) && text[1] == ':') return skip_separator(2);
  if (!separator_at(0)) return 0;
  // A single leading separator is the current drive's root; two start a share or a prefixed form.
  if (!separator_at(1)) return 1;
  // Example \\server\share\x: the name scans stop at 8 and 14, so the root runs to 15, just past
  // the separator after the share name.
  std::size_t at = 2;
  if (text.size() > 3 && (text[2] == '?' || text[2] == '.') && separator_at(3)) {
    at = 4;
    const std::string_view rest = text.substr(at);
    if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') return skip_separator(at + 2);
    const bool unc = rest.size() >= 3 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
                     (rest[2] == 'C' || rest[2] == 'c') && separator_at(at + 3);
    if (!unc) return skip_separator(skip_name(at));
    at += 4;
  }
  // A share: its server and share names belong to the root.
  return skip_separator(skip_name(skip_separator(skip_name(at))));
}

// The components of a path text: a leading root, a leading ".", ".." and names; empty names and
// inner "." are dropped, so "a//b/./c/" reads as a, b, c.
std::vector<Component> components(std::string_view text, PathSyntax syntax) {
  std::vector<Component> out;
  // Components hold offsets into `text`, not copies, so the text must outlive their use.
  std::size_t i = root_end(text, syntax);
  if (i > 0) out.push_back({Part::Root, 0, i});
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end], syntax)) ++end;
    const std::string_view name = text.substr(i, end - i);
    if (name == ".") {
      // Only a "." at offset 0, which means no root came before it, is kept; it marks the path as
      // relative to the current folder.
      if (i == 0) out.push_back({Part::CurrentDir, i, end});
    } else if (name == "..") {
      // ".." is kept, not folded here; folding it needs the real folders and is left to the
      // system's resolution.
      out.push_back({Part::ParentDir, i, end});
    } else if (!name.empty()) {
      out.push_back({Part::Name, i, end});
    }
    // Steps past the separator; on the last name this goes past the end and ends the loop.
    i = end + 1;
  }
  return out;
}

// The text before the last component, without trailing separators and "." names; nothing when
// the path is empty or a root.
std::optional<std::string> parent_as_written(std::string_view text, const std::vector<Component>& parts,
                                             PathSyntax syntax) {
  if (parts.empty() || parts.back().part == Part::Root) return std::nullopt;
  std::string_view parent = text.substr(0, parts.back().start);
  // A root or leading "." is never stripped, so "/b" gives "/" and "./b" gives "."; a bare "b"
  // gives the empty string.
  const std::size_t keep = parts.front().part == Part::Root || parts.front().part == Part::CurrentDir
                               ? parts.front().end
                               : 0;
  for (;;) {
    if (parent.size() > keep && is_separator(parent.back(), syntax)) {
      parent.remove_suffix(1);
    } else if (parent.size() > keep + 1 && parent.back() == '.' && is_separator(parent[parent.size() - 2], syntax)) {
      parent.remove_suffix(1);
    } else {
      break;
    }
  }
  return std::string(parent);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII-only case folding: letters outside ASCII must match byte for byte even when ignore_case is
// set.
bool starts_with(std::string_view text, std::string_view prefix, bool ignore_case) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ignore_case ? ascii_lower(text[i]) != ascii_lower(prefix[i]) : text[i] != prefix[i]) return false;
  }
  return true;
}

}  // namespace

VoidResult check_path_chars(std::string_view path_text) {
  // A text of only Unicode white space counts as empty.
  if (trim_unicode_white_space(path_text).empty()) return fail(refuse("Empty path"));
  if (path_text.find('\0') != std::string_view::npos) return fail(refuse("Path contains null byte"));
  // next_code_point advances i itself, so the loop has no step of its own.
  for (std::size_t i = 0; i < path_text.size();) {
    if (is_control(next_code_point(path_text, i))) return fail(refuse("Path contains control character"));
  }
  return {};
}

const std::vector<std::string>& system_directories(PathSyntax syntax) {
  // The Windows entries name drive C: only; the first entry that matches is the one named in the
  // refusal.
  static const std::vector<std::string> windows = {"C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)",
                                                   "C:\\ProgramData"};
  // The root folder is refused itself only; the folders under it are judged by their own entries.
  static const std::vector<std::string> posix = {"/",     "/bin", "/boot", "/dev", "/etc", "/lib",
                                                 "/lib64", "/proc", "/run", "/sbin", "/sys", "/usr"};
  return syntax == PathSyntax::Windows ? windows : posix;
}

// Windows compares names without regard to letter case, so "c:\windows\system32" and a folder
// stored as "C:\windows" are the system's folder too.
VoidResult check_system_directory_in(std::string_view path_text, PathSyntax syntax) {
  std::string_view text = path_text;
  // The long-path prefix is removed so \\?\C:\Windows compares like C:\Windows.
  if (text.starts_with("\\\\?\\")) text.remove_prefix(4);
  const bool ignore_case = syntax == PathSyntax::Windows;
  const auto inside = [&](const std::string& folder) {
    // A folder ending in a separator, here only "/", matches the exact path alone; any other
    // folder matches itself and what lies below it after a separator, so "/usr" covers "/usr/lib"
    // but not "/usrdata". Either separator counts as that boundary under both syntaxes.
    const bool root = folder.ends_with('/') || folder.ends_with('\\');
    return starts_with(text, folder, ignore_case) &&
           (text.size() == folder.size() || (!root && (text[folder.size()] == '\\' || text[folder.size()] == '/')));
  };
  // Several distributions mount removable media, the recorder's cards among them, under /run/media.
  if (syntax == PathSyntax::Posix && inside("/run/media")) return {};
  // The /run/media exception is tested before the list because "/run" is in it: "/run/media/x"
  // passes while "/run/user" is refused.
  for (const auto& folder : system_directories(syntax)) {
    if (inside(folder)) return fail(refuse("Access to system directory " + folder + " is forbidden"));
  }
  return {};
}

VoidResult check_system_directory(const std::filesystem::path& canonical) {
  // Takes a canonical path, so links and ".." are already resolved when the folders are compared;
  // the rules are those of the running system.
  return check_system_directory_in(path_display(canonical), native_path_syntax());
}

std::optional<std::string> parent_as_written(std::string_view path_text, PathSyntax syntax) {
  // Parses the components here and shares the private overload with guard_output_file.
  return parent_as_written(path_text, components(path_text, syntax), syntax);
}

namespace {

// Characters are checked before the system sees the text, and the system-folder test runs on the
// resolved path after the kind check, so a link into /etc is judged by where it leads.
// `not_directory` is the message prefix, the only difference between the two public directory
// guards.
Result<std::filesystem::path> guard_directory(std::string_view path_text, std::string_view not_directory) {
  if (auto ok = check_path_chars(path_text); !ok) return fail(ok.error());
  const std::string text(path_text);
  auto canonical = resolve(text);
  if (!canonical) {
    return fail(refuse("Cannot resolve path '" + text + "': " + canonical.error().message()));
  }
  if (file_kind(*canonical) != FileKind::Directory) {
    return fail(refuse(std::string(not_directory) + path_display(*canonical)));
  }
  if (auto ok = check_system_directory(*canonical); !ok) return fail(ok.error());
  return canonical;
}

}  // namespace

Result<std::filesystem::path> guard_existing_directory(std::string_view path_text) {
  return guard_directory(path_text, "Path is not a directory: ");
}

Result<std::filesystem::path> guard_output_directory(std::string_view path_text) {
  return guard_directory(path_text, "Output path is not a directory: ");
}

Result<std::filesystem::path> guard_existing_file(std::string_view path_text,
                                                  const std::vector<std::string>& allowed_extensions) {
  if (auto ok = check_path_chars(path_text); !ok) return fail(ok.error());
  const std::string text(path_text);
  auto canonical = resolve(text);
  if (!canonical) {
    return fail(refuse("Cannot resolve path '" + text + "': " + canonical.error().message()));
  }
  // A file inside a system folder is refused like the folder, since its canonical path starts with
  // that folder; an empty extension list allows any extension.
  if (file_kind(*canonical) != FileKind::Regular) return fail(refuse("Path is not a file: " + path_display(*canonical)));
  if (auto ok = check_system_directory(*canonical); !ok) return fail(ok.error());
  if (!allowed_extensions.empty() && !extension_allowed(*canonical, allowed_extensions)) {
    return fail(refuse("File extension not allowed for " + path_display(*canonical)));
  }
  return canonical;
}

Result<std::filesystem::path> guard_output_file(std::string_view path_text,
                                                const std::vector<std::string>& allowed_extensions) {
  if (auto ok = check_path_chars(path_text); !ok) return fail(ok.error());
  const PathSyntax syntax = native_path_syntax();
  const auto parts = components(path_text, syntax);
  const auto parent = parent_as_written(path_text, parts, syntax);
  // A bare name such as "out.wav" has an empty parent and is refused; "./out.wav" names the
  // current folder explicitly.
  if (!parent || parent->empty()) return fail(refuse("Path has no parent directory"));
  // Only the parent is resolved, so it must already exist; the file itself need not.
  auto canonical_parent = resolve(*parent);
  if (!canonical_parent) {
    return fail(refuse("Cannot resolve parent directory '" + *parent + "': " + canonical_parent.error().message()));
  }
  if (file_kind(*canonical_parent) != FileKind::Directory) {
    return fail(refuse("Parent is not a directory: " + path_display(*canonical_parent)));
  }
  if (auto ok = check_system_directory(*canonical_parent); !ok) return fail(ok.error());
  // Checked after the parent is resolved, so "a/.." fails here only once "a" is a folder; a lone
  // root already failed for lack of a parent.
  if (parts.back().part != Part::Name) return fail(refuse("Path has no file name"));
  const std::string_view name = path_text.substr(parts.back().start, parts.back().end - parts.back().start);
  if (!is_valid_utf8(name)) return fail(refuse("File name is not valid UTF-8"));
  // On POSIX a backslash is not a separator and would stay inside the name, so it is refused here.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return fail(refuse("File name must not contain path separators"));
  }
  // The name is joined as written, without resolution, because the file may not exist yet; its
  // extension is checked on this joined path.
  const std::filesystem::path joined = *canonical_parent / path_from_utf8(name);
  if (!allowed_extensions.empty() && !extension_allowed(joined, allowed_extensions)) {
    return fail(refuse("File extension not allowed for " + path_display(joined)));
  }
  return joined;
}

}  // namespace veldrane
