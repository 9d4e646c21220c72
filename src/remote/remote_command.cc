/*
 * Turns a remote audit's steps into shell command lines and merges the hosts' outputs. Arguments
 * are single-quoted unless every character is safe, mktemp's reply is accepted only in the exact
 * private-directory shape before it goes into an rm -rf command, and each later host's output
 * loses a tab-separated header line so that the collected texts form one table.
 */
#include "remote/remote_command.h"

#include "text.h"

namespace corvane {

std::string shell_quote(std::string_view arg) {
  auto safe = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./=:,+%").find(c) != std::string_view::npos;
  };
  // An empty argument starts out not plain, so it becomes '' and still counts as a word.
  bool plain = !arg.empty();
  for (char c : arg) plain = plain && safe(c);
  if (plain) return std::string(arg);
  std::string out = "'";
  for (char c : arg) {
    // A quote ends the quoted span, is escaped outside it, and opens a new one: it's becomes
    // 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string remote_command(std::string_view program, const std::vector<std::string>& args) {
  std::string out(program);
  for (const auto& a : args) {
    out += ' ';
    out += shell_quote(a);
  }
  return out;
}

bool is_private_dir(std::string_view path) {
  constexpr std::string_view kPrefix = "/tmp/corvane-audit.";
  // Exactly ten letters or digits after the prefix, so a reply such as
  // "/tmp/corvane-audit.../etc/ab" or a mktemp error line is rejected.
  if (!starts_with(path, kPrefix) || path.size() != kPrefix.size() + 10) return false;
  for (char c : path.substr(kPrefix.size())) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::string remove_dir_command(std::string_view dir) { return "rm -rf " + shell_quote(dir); }

void collect_output(std::vector<std::string>& collected, bool first_host, std::string_view out) {
  if (first_host) {
    collected.emplace_back(out);
    return;
  }
  auto lines = split_lines(out);
  if (lines.empty()) return;
  auto has_tab = [](std::string_view l) { return l.find('\t') != std::string_view::npos; };
  // Example: "h\ta\nr\t2\nr\t3\n" becomes "r\t2\nr\t3", joined with LF and without a final LF.
  if (lines.size() >= 2 && has_tab(lines[0]) && has_tab(lines[1])) {
    collected.push_back(join(std::vector<std::string_view>(lines.begin() + 1, lines.end()), "\n"));
    return;
  }
  collected.emplace_back(out);
}

}  // namespace corvane
