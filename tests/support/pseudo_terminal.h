// A pseudo-terminal for a program under test: what it shows, keys typed on
// it, its modes as the program sets them, and what is left on it afterwards.
#pragma once

#include <termios.h>

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ready() const { return watch_ >= 0; }
  // The terminal's own side, which a program opens (ChildOptions::terminal).
  const std::string& path() const { return path_; }

  bool Type(const std::string& keys);
  // Reads what programs on it show until done() holds, at most limit.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  // Everything shown so far, line feeds as CR LF as a terminal shows them.
  const std::string& shown() const { return shown_; }
  // Its modes now, as the program on it has set them.
  termios Modes() const;
  // What a program reading the terminal next, such as the shell, would get.
  std::string LeftOnTerminal();

 private:
  int master_ = -1;
  // Held open here too: its modes stay readable, and the master does not see
  // the end of the terminal once the program has gone.
  int watch_ = -1;
  std::string path_;
  std::string shown_;
};

}  // namespace testsupport
