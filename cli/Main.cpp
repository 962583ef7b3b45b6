// vistrel: the component's operations on picture files, from the shell.
//
//   vistrel [--overwrite] INPUT OUTPUT OPERATION [ARG]... [OPERATION [ARG]...]...
//   vistrel --out-dir DIR [-j N] [--overwrite] INPUT... -- OPERATION [ARG]... [OPERATION
//   [ARG]...]...
//   vistrel help [OPERATION]
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/Chain.h"
#include "cli/Help.h"
#include "cli/Report.h"
#include "cli/Signals.h"
#include "component/Vistrl.h"
#include "pipeline/Pipeline.h"
#include "platform/SysUtils.h"

#ifndef VISTREL_VERSION
#error "VISTREL_VERSION is set by the build"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int ExitFailed = 1;  // a file could not be read, worked on or written
constexpr int ExitUsage = 2;   // the command line is wrong; nothing was written

// What the options say about themselves, for the help, the manual page and the completion.
std::vector<cli::TOptionHelp> OptionsHelp(const CLI::App& App) {
  std::vector<cli::TOptionHelp> Options;
  for (const CLI::Option* O : App.get_options()) {
    cli::TOptionHelp H{O->get_name(false, true), O->get_type_name(), O->get_description(), {}};
    if (H.Value == "FORMAT") H.Choices = {"bmp", "png", "jpeg"};
    if (H.Value == "NAME") H.Choices = Vistrl::VectorTargets();
    Options.push_back(std::move(H));
  }
  return Options;
}

// The format --format names.
platform::TPictureFormat FormatNamed(const std::string& Word) {
  if (Word == "bmp") return platform::TPictureFormat::Bmp;
  if (Word == "png") return platform::TPictureFormat::Png;
  if (Word == "jpeg" || Word == "jpg") return platform::TPictureFormat::Jpeg;
  throw cli::EChainError("--format", "'" + Word + "' is none of bmp, png and jpeg");
}

// Which operation a help request names: the first word of the chain that is one.
const Vistrl::Ops::TOperationInfo* NamedOperation(const std::vector<std::string>& Words) {
  for (const std::string& W : Words)
    if (const Vistrl::Ops::TOperationInfo* Op = Vistrl::Ops::FindOperation(W)) return Op;
  return nullptr;
}

bool AsksForHelp(const std::vector<std::string>& Words) {
  return std::any_of(Words.begin(), Words.end(),
                     [](const std::string& W) { return W == "--help" || W == "-h"; });
}

// A count of the command line, read as the operations' integers are.
int ReadCount(const std::string& Option, const std::string& Text, int Low, int High) {
  std::int32_t Value = 0;
  if (!platform::TryStrToInt(Text, Value) || Value < Low || Value > High)
    throw cli::EChainError(Option, "'" + Text + "' is not a whole number from " +
                                       std::to_string(Low) + " to " + std::to_string(High));
  return Value;
}

// The single-file form writes OUTPUT over a picture it reads (INPUT, or a blend's second
// picture, by any name that reaches it) only when --overwrite says so, as the batch form
// never does: the picture read is otherwise lost to a slip of the keyboard.
void RefuseToReplaceARead(const fs::path& Input, const fs::path& Output,
                          const std::vector<cli::TStep>& Chain) {
  if (Output == "-") return;
  const auto Same = [&](const fs::path& Read) {
    std::error_code Error;
    return Read != "-" && fs::equivalent(Read, Output, Error) && !Error;
  };
  std::vector<fs::path> Read{Input};
  for (const cli::TStep& Step : Chain)
    for (std::size_t K = 0; K < Step.Operation->Arguments.size(); ++K)
      if (Step.Operation->Arguments[K].Type == Vistrl::Ops::TType::Picture)
        Read.emplace_back(Step.Args[K].Word);
  for (const fs::path& P : Read)
    if (Same(P))
      throw cli::EChainError(Output.string(), std::string("is ") +
                                                  (P == Read.front() ? "INPUT" : "a picture read") +
                                                  " too; give --overwrite to replace it");
}

struct TSingleOptions {
  std::int32_t Quality = 90;
  bool Strip = false;
  std::optional<platform::TPictureFormat> Format;  // for standard output
  cli::TAlphaOptions Alpha;
};

// The single-file form, through the pipeline: band by band where the chain and the files
// allow, otherwise one read, the chain on one held buffer, one write; the same bytes either
// way. "-" reads standard input or writes standard output, held. What of the metadata the
// output does not carry is said once the output is written.
int RunOne(const fs::path& Input, const fs::path& Output, std::vector<cli::TStep> Chain,
           const TSingleOptions& Options) {
  std::string Failed;
  Pipeline::TSource Source;
  Pipeline::TTarget Target;
  if (Input == "-") {
    Source.Stream = &std::cin;
    Source.Shown = "standard input";
  } else {
    Source.File = Input;
  }
  Target.Format = Output == "-" ? *Options.Format : *cli::FormatOfName(Output);
  if (Output == "-") {
    Target.Stream = &std::cout;
    Target.Shown = "standard output";
  } else {
    Target.File = Output;
  }
  Pipeline::TOptions Run;
  Run.Threads = Vistrl::WorkerThreads();
  Run.JpegQuality = Options.Quality;
  Run.Strip = Options.Strip;
  Run.Apply = cli::Apply;
  Run.Flatten = Options.Alpha.Flatten;
  Run.Background = Options.Alpha.Background;
  try {
    const Pipeline::TOutcome Outcome = Pipeline::Run(Source, Target, std::move(Chain), Run, Failed);
    if (Outcome.Composited)
      std::fputs(cli::JpegCompositeNote(Output == "-" ? "standard output" : Output.string(),
                                        Options.Alpha.Background)
                     .c_str(),
                 stderr);
    std::fputs(
        cli::NotCarried(Input == "-" ? "standard input" : Input.string(), Outcome.Dropped).c_str(),
        stderr);
  } catch (const std::exception& E) {
    cli::ReportError(Failed, cli::Describe(E));
    return ExitFailed;
  }
  return 0;
}

int Run(int argc, char** argv) {
  // The operations are split off by hand at the first "--": they are words of their own
  // ("add -5", "multiply -.5") that no option parser should read.
  std::vector<std::string> Head, Words;
  bool SawSeparator = false;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (!SawSeparator && Arg == "--") {
      SawSeparator = true;
      continue;
    }
    (SawSeparator ? Words : Head).push_back(Arg);
  }

  CLI::App App("Runs the image operations of the TVistrel component on picture files.", "vistrel");
  // The help is the tool's own, folded at the terminal's width (see cli/Help.h).
  App.set_help_flag();
  bool Help = false, Strip = false, Manual = false, Completion = false;
  App.add_flag("-h,--help", Help,
               "this help; \"vistrel help OPERATION\" or \"vistrel OPERATION --help\" shows one "
               "operation's");
  // Without "--", options come first and the first word that is not one starts the files
  // and the operations, which are passed on as they stand ("add -5"). With it, the words
  // before it are options and files in any order, and "--" ends the options: in the batch
  // form the operations follow it, in the single-file form INPUT, OUTPUT and the operations
  // (so that a file may be named "-x.png").
  if (SawSeparator)
    App.allow_extras();
  else
    App.prefix_command();
  std::string OutDir, Jobs, Quality;
  bool Overwrite = false;
  App.add_option("--out-dir", OutDir,
                 "batch form: write DIR/NAME for every INPUT, keeping its name and, unless "
                 "--format is given, its format; DIR, and any folder above it, is made if "
                 "missing")
      ->type_name("DIR");
  App.add_option("-j,--jobs", Jobs, "batch form: work on N files at once (default: every core)")
      ->type_name("N");
  App.add_flag("--overwrite", Overwrite,
               "batch form: replace existing files in DIR (never an input); single-file form: "
               "let OUTPUT replace INPUT or a picture the chain reads, which is refused "
               "without it");
  std::string Format;
  App.add_option("--format", Format,
                 "the format written, bmp, png or jpeg: needed for OUTPUT \"-\" (standard "
                 "output); in the batch form every output name takes its extension")
      ->type_name("FORMAT");
  App.add_flag("--strip", Strip,
               "write no metadata (EXIF, ICC profile, PNG text and the like) into the output");
  App.add_option("--quality", Quality, "quality of the JPEG files written, 1 to 100 (default 90)")
      ->type_name("Q");
  bool Flatten = false;
  App.add_flag("--flatten", Flatten,
               "write the result without alpha, composited over the background (see "
               "--background); without it a picture with alpha keeps it through every "
               "operation into PNG and BMP files");
  std::string Background;
  App.add_option("--background", Background,
                 "the colour, #RRGGBB or white, black, grey, red, green or blue, that pictures "
                 "with transparency are composited over (default white, #FFFFFF); implies "
                 "--flatten")
      ->type_name("COLOUR");
  App.set_version_flag("--version", std::string("vistrel ") + VISTREL_VERSION);
  std::string Threads, VectorTarget;
  App.add_option("--threads", Threads,
                 "worker threads for the rows of one picture (default: every core in the "
                 "single-file form, 1 in the batch form, whose files already share the cores)")
      ->type_name("N");
  std::string TargetNames;
  for (const std::string& Name : Vistrl::VectorTargets())
    TargetNames += (TargetNames.empty() ? "" : ", ") + Name;
  App.add_option("--vector-target", VectorTarget,
                 "the vector code the operations run, one of " + TargetNames +
                     " (default: the first); every one gives the same bytes")
      ->type_name("NAME");
  App.add_flag("--manual", Manual, "print the manual page (roff) and exit");
  App.add_flag("--bash-completion", Completion, "print the bash completion script and exit");

  try {
    std::vector<std::string> Args(Head.rbegin(), Head.rend());
    App.parse(Args);
  } catch (const CLI::CallForVersion& E) {
    return App.exit(E);
  } catch (const CLI::ArgumentMismatch& E) {
    // CLI11 says "--quality: At Most 1 required but received 2".
    const std::string What = E.what();
    const std::string Option = What.substr(0, What.find(':'));
    if (What.find("At Most 1 required") != std::string::npos)
      cli::ReportError(Option, "given more than once; give it once");
    else
      cli::ReportError("command line", What);
    return ExitUsage;
  } catch (const CLI::ParseError& E) {
    cli::ReportError("command line", E.what());
    return ExitUsage;
  }
  std::vector<std::string> Rest = App.remaining();
  const std::vector<cli::TOptionHelp> OptionTexts = OptionsHelp(App);
  if (Manual) {
    std::fputs(cli::ManualPage(OptionTexts, VISTREL_VERSION).c_str(), stdout);
    return 0;
  }
  if (Completion) {
    std::fputs(cli::BashCompletion(OptionTexts).c_str(), stdout);
    return 0;
  }
  // "vistrel --help", "vistrel help [OPERATION]", "vistrel OPERATION --help", and --help
  // anywhere after the files.
  const bool HelpWord = !Rest.empty() && Rest[0] == "help";
  if (Help || HelpWord || AsksForHelp(Rest) || AsksForHelp(Words)) {
    const std::size_t Width = cli::TerminalWidth(STDOUT_FILENO);
    std::vector<std::string> Named(Rest.begin() + (HelpWord ? 1 : 0), Rest.end());
    Named.insert(Named.end(), Words.begin(), Words.end());
    const Vistrl::Ops::TOperationInfo* Op = NamedOperation(Named);
    if (HelpWord && Rest.size() > 1 && Op == nullptr) {
      cli::ReportError(Rest[1], "no such operation; \"vistrel --help\" lists them");
      return ExitUsage;
    }
    // "vistrel help erode extra": the extra word would be dropped unseen.
    const std::size_t Given = static_cast<std::size_t>(
        std::count_if(Named.begin(), Named.end(),
                      [](const std::string& W) { return W != "--help" && W != "-h"; }));
    if (HelpWord && Given > 1) {
      cli::ReportError("help", "takes one OPERATION at most (vistrel help [OPERATION]), not " +
                                   std::to_string(Given) + " words");
      return ExitUsage;
    }
    const std::string Text =
        Op != nullptr ? cli::OperationHelp(*Op, Width) : cli::HelpText(OptionTexts, Width);
    std::fputs(Text.c_str(), stdout);
    return 0;
  }
  // The parser hands on an option it does not know as a file: the first one, or any before
  // "--".
  for (const std::string& Word : Rest) {
    if (Word.size() > 1 && Word[0] == '-') {
      cli::ReportError("command line", "unknown option " + Word + " (see --help)");
      return ExitUsage;
    }
    if (!SawSeparator) break;
  }

  try {
    const bool Batch = App.count("--out-dir") != 0;
    if (App.count("--vector-target") != 0) {
      try {
        Vistrl::UseVectorTarget(VectorTarget);
      } catch (const Vistrl::EVectorTarget& E) {
        throw cli::EChainError("--vector-target", E.what());
      }
    }
    Vistrl::SetWorkerThreads(App.count("--threads") != 0 ? ReadCount("--threads", Threads, 1, 1024)
                             : Batch                     ? 1
                                                         : cli::CoreCount());
    const std::int32_t JpegQuality =
        App.count("--quality") != 0 ? ReadCount("--quality", Quality, 1, 100) : 90;
    std::optional<platform::TPictureFormat> Written;
    if (App.count("--format") != 0) Written = FormatNamed(Format);
    cli::TAlphaOptions Alpha;
    Alpha.Flatten = Flatten || App.count("--background") != 0;
    if (App.count("--background") != 0)
      Alpha.Background = cli::ReadColour("--background", Background);
    if (!Batch) {
      if (App.count("--jobs") != 0)
        throw cli::EChainError("command line", "-j belongs to the batch form (--out-dir DIR)");
      Rest.insert(Rest.end(), Words.begin(), Words.end());
      if (Rest.size() < 2)
        throw cli::EChainError("command line", "INPUT and OUTPUT are needed (see --help)");
      const std::vector<std::string> ChainWords(Rest.begin() + 2, Rest.end());
      std::vector<cli::TStep> Chain = cli::ParseChain(ChainWords);
      if (Rest[1] == "-") {
        if (!Written)
          throw cli::EChainError("standard output",
                                 "give the format to write with --format bmp, png or jpeg");
        if (::isatty(STDOUT_FILENO) != 0)
          throw cli::EChainError("standard output",
                                 "is a terminal; redirect it to a file or a pipe");
      } else if (!cli::FormatOfName(Rest[1])) {
        throw cli::EChainError(Rest[1],
                               "the name of the output ends in none of .bmp, .png, "
                               ".jpg and .jpeg");
      } else if (Written && *cli::FormatOfName(Rest[1]) != *Written) {
        throw cli::EChainError(Rest[1], "its extension names another format than --format " +
                                            Format + "; change one of them");
      }
      if (!Overwrite) RefuseToReplaceARead(Rest[0], Rest[1], Chain);
      // Before the work, which a save into a pipe or a device would only throw away.
      if (Rest[1] != "-")
        if (const std::string Refusal = cli::OutputRefusal(Rest[1]); !Refusal.empty()) {
          cli::ReportError(Rest[1], Refusal);
          return ExitFailed;
        }
      return RunOne(Rest[0], Rest[1], std::move(Chain), {JpegQuality, Strip, Written, Alpha});
    }

    if (!SawSeparator)
      throw cli::EChainError("command line",
                             "the batch form needs \"--\" between the inputs and the operations");
    if (Rest.empty()) throw cli::EChainError("command line", "no INPUT given");
    if (OutDir.empty()) throw cli::EChainError("--out-dir", "an empty folder name");
    cli::TBatchOptions Options;
    Options.OutDir = OutDir;
    Options.Overwrite = Overwrite;
    Options.JpegQuality = JpegQuality;
    Options.Strip = Strip;
    Options.Format = Written;
    Options.Alpha = Alpha;
    if (std::find(Rest.begin(), Rest.end(), "-") != Rest.end())
      throw cli::EChainError("-", "standard input is read by the single-file form only");
    if (App.count("--jobs") != 0) Options.Jobs = ReadCount("-j", Jobs, 1, 1024);
    std::vector<cli::TStep> Chain = cli::ParseChain(Words);
    fs::path Failed;
    try {
      cli::LoadPictures(Chain, Failed);
    } catch (const std::exception& E) {
      cli::ReportError(Failed.string(), E.what());
      return ExitFailed;
    }
    const std::vector<fs::path> Inputs(Rest.begin(), Rest.end());
    return cli::RunBatch(Inputs, Chain, Options) == 0 ? 0 : ExitFailed;
  } catch (const cli::EChainError& E) {
    cli::ReportError(E.Subject(), E.what());
    return ExitUsage;
  }
}

}  // namespace

int main(int argc, char** argv) {
  cli::StopCleanlyOnSignals();  // before any thread starts
  try {
    return Run(argc, argv);
  } catch (const std::exception& E) {
    cli::ReportError("vistrel", E.what());
    return ExitFailed;
  }
}
