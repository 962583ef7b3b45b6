/*
 * Builds everything the tool prints about itself as strings: the help, one operation's help, a
 * roff manual page and a bash completion script. All four draw on the operation table, and all but
 * one operation's help also on the caller's option list, so a new operation or option shows up
 * without a change here. The terminal texts go through Wrap, directly or by way of Entry and
 * WrapCommand. The manual page instead passes its text through Roff and leaves the folding to the
 * formatter. The fixed paragraphs are shared as plain text, and each output adds its own markup.
 */
#include "cli/Help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string_view>

namespace cli {

namespace {

using Vistrl::Ops::Operations;
using Vistrl::Ops::TOperationInfo;

constexpr std::size_t DefaultWidth = 80;
// Narrower than this, folding helps no one: lines are folded as if it were this wide.
constexpr std::size_t NarrowestWidth = 30;

const char* const Summary = "Runs the image operations of the TVistrel component on picture files.";

// Plain text without roff markup: HelpText folds these lines and ManualPage escapes them, so an
// escape written here would show up literally in the help.
const char* const UsageLines[] = {
    "vistrel [OPTION]... [--] INPUT OUTPUT OPERATION [ARG]... [OPERATION [ARG]...]...",
    "vistrel --out-dir DIR [OPTION]... INPUT... -- OPERATION [ARG]... [OPERATION [ARG]...]...",
    "vistrel help [OPERATION]",
};

// Paragraphs shared by the help and the manual page.
const char* const Notes[][2] = {
    {"Numbers",
     "Integers are decimal or hexadecimal (0xF0; $F0 works too but must be quoted, as the "
     "shell reads $). Decimal numbers use \".\" whatever the locale. An argument outside the "
     "range its operation takes is refused."},
    {"Pictures",
     "BMP, PNG and JPEG files are read by their contents. The output's format comes from its "
     "extension (.bmp, .png, .jpg, .jpeg) or from --format; in the batch form --format also "
     "gives every output name its extension. \"-\" as INPUT reads standard input, and as "
     "OUTPUT writes standard output in the --format given. 16-bit channels are rounded to 8 "
     "bits."},
    {"Metadata",
     "What a file says besides its pixels goes into the output when it is sound: a JPEG's "
     "EXIF block (its orientation with it), ICC profile, XMP packet, IPTC block and comments, "
     "and a PNG's ICC profile, gamma (gAMA), chromaticities (cHRM), sRGB, physical size "
     "(pHYs), EXIF (eXIf) and text (tEXt, zTXt, iTXt); EXIF, ICC profile and XMP go between "
     "JPEG and PNG as well. The EXIF thumbnail is dropped, and so is whatever is damaged or "
     "has no place in the output's format, each named on standard error (\"not carried: "
     "...\"); --strip drops it all. The pixels are never turned to follow an EXIF "
     "orientation, and the orientation is kept as it was after a mirror too: a viewer that "
     "follows it shows the mirrored pixels turned as the original ones were."},
    {"Transparency",
     "A picture's alpha (a PNG's alpha channel or transparent colours, a 32-bit BMP's alpha "
     "mask) goes through every operation: colour operations leave it, mirror and morphology "
     "move it with its pixel, and blend composites with each pixel's alpha when either "
     "picture has one. PNG and BMP outputs keep it where some pixel is less than opaque. A "
     "JPEG output, which has no alpha, gets the picture composited over white, said once on "
     "standard error. --flatten composites any output so, and --background COLOUR over "
     "another colour, both without a word."},
};

// Pairs of a command and what it does. The command has to stay one line here, because WrapCommand
// adds the shell continuations itself.
const char* const Examples[][2] = {
    {"vistrel photo.png brighter.png add 20 multiply 1.1", "brighter, then more contrast"},
    {"vistrel --format png scan.bmp - and 0xF0 > masked.png", "to standard output"},
    {"vistrel --out-dir out -j 4 --quality 85 *.jpg -- mirror horizontal erode 1",
     "every JPEG file, four at a time"},
    {"vistrel --out-dir converted --format png *.bmp *.jpg -- not", "negatives, all as PNG"},
};

const char* const ExitStatus =
    "0 when every file was written, 1 when any failed, 2 for a wrong command line (nothing "
    "is written then).";

// The separator depends on Text being non-empty, so none is put in front: "-j" and "--jobs" with
// "|" give "-j|--jobs".
std::string Join(const std::vector<std::string>& Words, const char* Separator) {
  std::string Text;
  for (const std::string& W : Words)
    Text += (Text.empty() ? "" : Separator) + W;
  return Text;
}

// Turns the comma list into what the reader sees: Names "-j,--jobs" with Value "N" gives "-j,
// --jobs N", and a flag ends after its last name.
std::string OptionHead(const TOptionHelp& O) {
  std::string Head;
  std::string_view Names = O.Names;
  // Each pass moves one name and its comma out of the view; the last name has no comma and is
  // appended after the loop.
  for (std::size_t Comma; (Comma = Names.find(',')) != std::string_view::npos;) {
    Head += std::string(Names.substr(0, Comma)) + ", ";
    Names.remove_prefix(Comma + 1);
  }
  Head += Names;
  if (!O.Value.empty()) Head += " " + O.Value;
  return Head;
}

std::string ArgumentLine(const Vistrl::Ops::TArgument& A) {
  return std::string(A.Name) + ": " + A.Meaning + ", " + Vistrl::Ops::RangeText(A);
}

// roff: a backslash and a minus written as such, and no line starting as a request does.
std::string Roff(std::string_view Text) {
  std::string Out;
  for (const char C : Text) {
    if (C == '\\')
      Out += "\\e";
    else if (C == '-')
      Out += "\\-";
    else
      Out += C;
  }
  // Only the start of the text is guarded, so a caller passes text without line breaks inside it.
  // The inserted "\&" prints nothing but keeps roff from reading a leading "." or "'" as a
  // request.
  if (!Out.empty() && (Out[0] == '.' || Out[0] == '\'')) Out.insert(0, "\\&");
  return Out;
}

}  // namespace

std::size_t TerminalWidth(int Handle) {
  winsize Size{};
  // A pipe or file fails isatty, and a terminal that does not know its size may report zero
  // columns; both get the default width.
  if (::isatty(Handle) == 0 || ::ioctl(Handle, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0)
    return DefaultWidth;
  return Size.ws_col;
}

// Splits each line of Text into words and refills it, so runs of blanks shrink to one and leading
// blanks are lost. Every line of the result ends in a line feed, even if Text did not, which
// WrapCommand relies on. An empty Text gives an empty result.
std::string Wrap(const std::string& Text, std::size_t Indent, std::size_t Width, std::size_t Hang) {
  if (Width < NarrowestWidth) Width = NarrowestWidth;
  std::string Out;
  std::istringstream Lines(Text);
  for (std::string Line; std::getline(Lines, Line);) {
    std::istringstream Words(Line);
    std::string Current;
    // Reset for each line of Text, so the first folded line of a paragraph gets Indent alone and
    // the hanging indent starts at its first break.
    std::size_t Lead = Indent;
    for (std::string Word; Words >> Word;) {
      // The 1 is the blank before Word. With Lead 2, 20 characters collected and Width 30, a word
      // of 7 just fits (2 + 20 + 1 + 7 = 30) and one of 8 starts a new line. An empty Current
      // skips the test, so an overlong word is placed without an empty line before it.
      if (!Current.empty() && Lead + Current.size() + 1 + Word.size() > Width) {
        Out += std::string(Lead, ' ') + Current + "\n";
        Current.clear();
        Lead = Indent + Hang;
      }
      Current += (Current.empty() ? "" : " ") + Word;
    }
    // A blank line in Text stays a blank line, without trailing indent.
    Out += std::string(Current.empty() ? 0 : Lead, ' ') + Current + "\n";
  }
  return Out;
}

// A command folded as Wrap folds text, each line but the last ending in " \\", so that the
// lines still make one command when pasted into a shell.
static std::string WrapCommand(const std::string& Line, std::size_t Indent, std::size_t Width) {
  // Two columns are set aside for the " \" added below, so a Width of 80 folds at 78. The maximum
  // is taken before the subtraction because the unsigned width would wrap round to a huge number
  // if it were below 2.
  const std::string Folded = Wrap(Line, Indent, std::max(Width, NarrowestWidth) - 2);
  std::string Out;
  for (std::size_t At = 0; At < Folded.size();) {
    const std::size_t End = Folded.find('\n', At);
    // A backslash goes only where another line follows; after the last line it would make the
    // shell wait for more input.
    Out += Folded.substr(At, End - At) + (End + 1 < Folded.size() ? " \\\n" : "\n");
    At = End + 1;
  }
  return Out;
}

// A term and its text: side by side when the term is short and the line wide enough, or
// the text below the term.
static std::string Entry(const std::string& Term, const std::string& Text, std::size_t Width) {
  constexpr std::size_t Column = 26;
  // The term has two blanks before it and at least two after it, so up to 22 characters fit beside
  // the text. "-j, --jobs N" has 12 and needs 16 of the 26 columns. A longer term, or a width
  // under 60, puts the text below.
  if (Width < 60 || 2 + Term.size() + 2 > Column)
    return Wrap(Term, 2, Width, 4) + Wrap(Text, 6, Width);
  std::string Folded = Wrap(Text, Column, Width);
  // Wrap began the first line with Column blanks, and the term with its padding replaces exactly
  // those: 2 + 12 + 12 = 26 for a term of 12 characters. This counts on Text beginning with a
  // word, since a blank line has no indent to replace.
  Folded.replace(0, Column, "  " + Term + std::string(Column - 2 - Term.size(), ' '));
  return Folded;
}

// Every block ends in its own line feed, so the "\n" in front of each heading makes the empty line
// between sections.
std::string HelpText(const std::vector<TOptionHelp>& Options, std::size_t Width) {
  std::string Text = Wrap(Summary, 0, Width) + "\nUsage:\n";
  for (const char* Line : UsageLines)
    Text += Wrap(Line, 2, Width, 4);
  Text += "\nOptions:\n";
  for (const TOptionHelp& O : Options)
    Text += Entry(OptionHead(O), O.Text, Width);
  Text += "\n" + Wrap(
                     "Operations, applied in the order given (\"vistrel help OPERATION\" tells "
                     "more):",
                     0, Width);
  // The table's order is kept, here as in the manual page and the completion script.
  for (const TOperationInfo& Op : Operations())
    Text += Entry(Vistrl::Ops::Synopsis(Op), Op.Help, Width);
  for (const auto& [Title, Body] : Notes)
    Text += "\n" + std::string(Title) + ":\n" + Wrap(Body, 2, Width);
  Text += "\nExamples:\n";
  for (const auto& [Line, What] : Examples)
    Text += WrapCommand(Line, 2, Width) + Wrap(What, 6, Width);
  Text += "\nExit status:\n" + Wrap(ExitStatus, 2, Width);
  return Text;
}

std::string OperationHelp(const TOperationInfo& Op, std::size_t Width) {
  std::string Text = Wrap("Usage: vistrel INPUT OUTPUT " + Vistrl::Ops::Synopsis(Op), 0, Width, 4) +
                     "\n" + Wrap(Op.Help, 2, Width);
  // An operation without arguments gets no heading, and the loop after it adds nothing.
  if (!Op.Arguments.empty()) Text += "\nArguments:\n";
  for (const Vistrl::Ops::TArgument& A : Op.Arguments)
    Text += Wrap(ArgumentLine(A), 2, Width);
  // Taken by position: index 2 is the Metadata paragraph, which tells what happens to an EXIF
  // orientation after a mirror. A paragraph inserted before it in Notes would put the wrong text
  // here.
  if (Op.MovesPixels) Text += "\n" + Wrap(Notes[2][1], 0, Width);
  Text += "\nExample:\n" +
          WrapCommand(std::string("vistrel photo.png out.png ") + Op.Example, 2, Width);
  return Text;
}

// Requests such as .SH and .TP are written raw at the start of a line, and variable text goes
// through Roff. Passing a whole line with its request through Roff would put "\&" before the dot
// and print the request as text.
std::string ManualPage(const std::vector<TOptionHelp>& Options, const std::string& Version) {
  std::string Page = ".TH VISTREL 1 \"\" \"vistrel " + Roff(Version) +
                     "\" \"User Commands\"\n"
                     ".SH NAME\nvistrel \\- " +
                     Roff("runs the image operations of the TVistrel component on picture files") +
                     "\n.SH SYNOPSIS\n";
  // Without .br the formatter would run the usage lines together into one filled paragraph.
  for (const char* Line : UsageLines)
    Page += Roff(Line) + "\n.br\n";
  Page += ".SH DESCRIPTION\n" + Roff(Summary) +
          " The single-file form reads INPUT, runs the operations in the order given on one "
          "picture in memory and writes OUTPUT. The batch form runs them on every INPUT and "
          "writes DIR/NAME for each, several at a time.\n.SH OPTIONS\n";
  for (const TOptionHelp& O : Options)
    Page += ".TP\n.B " + Roff(OptionHead(O)) + "\n" + Roff(O.Text) + "\n";
  Page += ".SH OPERATIONS\n";
  for (const TOperationInfo& Op : Operations()) {
    // The full stop is added for the manual page alone; HelpText and OperationHelp print Op.Help
    // as it stands.
    Page += ".TP\n.B " + Roff(Vistrl::Ops::Synopsis(Op)) + "\n" + Roff(Op.Help) + ".\n";
    for (const Vistrl::Ops::TArgument& A : Op.Arguments)
      Page += ".br\n" + Roff(ArgumentLine(A)) + "\n";
    Page += ".br\nExample: " + Roff(Op.Example) + "\n";
  }
  for (const auto& [Title, Body] : Notes)
    Page += ".SH " + Roff(Title) + "\n" + Roff(Body) + "\n";
  Page += ".SH EXAMPLES\n";
  for (const auto& [Line, What] : Examples)
    Page += ".TP\n.B " + Roff(Line) + "\n" + Roff(What) + "\n";
  Page += ".SH EXIT STATUS\n" + Roff(ExitStatus) + "\n";
  return Page;
}

// Gathers shell fragments from the options and operations first, then sets them into a fixed
// script. The names and words go in without quoting, so they must stay free of blanks, quotes and
// other characters special to the shell.
std::string BashCompletion(const std::vector<TOptionHelp>& Options) {
  // The local Operations hides the function of that name, which is why the loop over the table
  // below spells out its namespace.
  std::vector<std::string> Names, Operations, ValueCases;
  for (const TOptionHelp& O : Options) {
    std::string_view Rest = O.Names;
    std::vector<std::string> Mine;
    for (std::size_t Comma; (Comma = Rest.find(',')) != std::string_view::npos;) {
      Mine.emplace_back(Rest.substr(0, Comma));
      Rest.remove_prefix(Comma + 1);
    }
    Mine.emplace_back(Rest);
    Names.insert(Names.end(), Mine.begin(), Mine.end());
    // A flag takes no value, so it needs no case on the previous word, and the word after it is
    // completed by its position.
    if (O.Value.empty()) continue;
    const std::string Pattern = Join(Mine, "|");
    // A listed value offers its words and a directory value offers directories. Any other value
    // returns with nothing to offer, so that a number, say, is not completed as a file name.
    if (!O.Choices.empty())
      ValueCases.push_back("    " + Pattern + ") COMPREPLY=($(compgen -W \"" +
                           Join(O.Choices, " ") + "\" -- \"$cur\")); return ;;");
    else if (O.Value == "DIR")
      ValueCases.push_back("    " + Pattern + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;");
    else
      ValueCases.push_back("    " + Pattern + ") return ;;");
  }
  // What each operation takes, a letter an argument: c one of its words, p a picture file,
  // n a number; and the words of each c, by the operation and the argument's place.
  std::string Takes, Choices;
  for (const TOperationInfo& Op : Vistrl::Ops::Operations()) {
    Operations.emplace_back(Op.Name);
    std::vector<std::string> Kinds;
    for (std::size_t I = 0; I < Op.Arguments.size(); ++I) {
      const Vistrl::Ops::TArgument& A = Op.Arguments[I];
      if (A.Type == Vistrl::Ops::TType::Choice) {
        Kinds.emplace_back("c");
        std::vector<std::string> Words(A.Choices.begin(), A.Choices.end());
        // Bash arrays have a single dimension, so operation and argument index are joined by a
        // comma into one key.
        Choices += " [" + std::string(Op.Name) + "," + std::to_string(I) + "]=\"" +
                   Join(Words, " ") + "\"";
      } else {
        Kinds.emplace_back(A.Type == Vistrl::Ops::TType::Picture ? "p" : "n");
      }
    }
    // An operation without arguments gets no entry; the script then reads an empty list for it and
    // takes the next word as another operation.
    if (!Kinds.empty()) Takes += " [" + std::string(Op.Name) + "]=\"" + Join(Kinds, " ") + "\"";
  }
  // The script first walks the words before the cursor to find where the chain starts. In "vistrel
  // a.png b.png add 20" the second file sets start to 3; in "vistrel --out-dir out a.jpg --
  // mirror" the "--" at 4 sets it to 5. From there it reads an operation's kinds and drops one for
  // each argument passed. A kind left over decides what is offered; with none left, operations and
  // files are.
  std::string Script =
      "# bash completion for vistrel: its options, its operations and the words they take,\n"
      "# and file names.\n"
      "_vistrel() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local operations=\"" +
      Join(Operations, " ") +
      "\"\n"
      "  case $prev in\n" +
      Join(ValueCases, "\n") +
      "\n  esac\n"
      "  # The words before this one: is it the batch form, past its \"--\", past the files?\n"
      "  # The chain starts after the batch form's \"--\", or after the single-file form's\n"
      "  # OUTPUT.\n"
      "  local i word batch= separator= files=0 skip= start=\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    word=${COMP_WORDS[i]}\n"
      "    [[ -n $start ]] && break\n"
      "    if [[ -n $skip ]]; then skip=; continue; fi\n"
      "    if [[ -n $separator ]]; then\n"
      "      files=$((files + 1)); [[ $files -eq 2 ]] && start=$((i + 1)); continue\n"
      "    fi\n"
      "    case $word in\n"
      "      --out-dir) batch=1; skip=1 ;;\n"
      "      --) separator=1; [[ -n $batch ]] && start=$((i + 1)) ;;\n"
      "      help) [[ $i -eq 1 ]] && { COMPREPLY=($(compgen -W \"$operations\" -- \"$cur\")); "
      "return; } ;;\n"
      "      -*) case $word in\n" +
      [&] {
        // Options that take a value also skip the next word, or the 4 of "-j 4" would count as a
        // file and move the start of the chain. The --out-dir arm stands earlier in the script and
        // wins, as case takes the first match, so batch is still set.
        std::string Cases;
        for (const TOptionHelp& O : Options)
          if (!O.Value.empty()) {
            std::string Pattern = O.Names;
            // Commas become the alternation of a shell pattern, giving "-j|--jobs" as Join does
            // for the value cases.
            for (char& C : Pattern)
              if (C == ',') C = '|';
            Cases += "            " + Pattern + ") skip=1 ;;\n";
          }
        return Cases;
      }() +
      "          esac ;;\n"
      "      *) files=$((files + 1)); [[ -z $batch ]] && [[ $files -eq 2 ]] && start=$((i + 1)) "
      ";;\n"
      "    esac\n"
      "  done\n"
      "  if [[ $cur == -* ]] && [[ -z $separator ]] && [[ -z $start ]]; then\n"
      "    COMPREPLY=($(compgen -W \"" +
      Join(Names, " ") +
      " --\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  if [[ -n $start ]]; then\n"
      "    # Which operation's argument this word is, if any.\n"
      "    local -A takes=(" +
      Takes + " ) choices=(" + Choices +
      " )\n"
      "    local op= k=0 kinds=()\n"
      "    for ((i = start; i < COMP_CWORD; i++)); do\n"
      "      if ((${#kinds[@]} > 0)); then kinds=(\"${kinds[@]:1}\"); k=$((k + 1)); continue; fi\n"
      "      op=${COMP_WORDS[i]} k=0 kinds=()\n"
      "      [[ -n $op ]] && read -ra kinds <<<\"${takes[$op]-}\"\n"
      "    done\n"
      "    if ((${#kinds[@]} > 0)); then\n"
      "      case ${kinds[0]} in\n"
      "        c) COMPREPLY=($(compgen -W \"${choices[$op,$k]}\" -- \"$cur\")) ;;\n"
      "        p) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
      "        *) COMPREPLY=() ;;\n"
      "      esac\n"
      "      return\n"
      "    fi\n"
      "    COMPREPLY=($(compgen -W \"$operations\" -- \"$cur\") $(compgen -f -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "}\n"
      "complete -o filenames -F _vistrel vistrel\n";
  return Script;
}

}  // namespace cli
