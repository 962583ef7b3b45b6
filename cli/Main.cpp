// vistrel: the component's operations on picture files, from the shell.
//
//   vistrel INPUT OUTPUT OPERATION [ARG]... [OPERATION [ARG]...]...
//   vistrel --out-dir DIR [-j N] [--overwrite] INPUT... -- OPERATION [ARG]... [OPERATION
//   [ARG]...]...
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/Chain.h"
#include "cli/Report.h"
#include "cli/Signals.h"
#include "cli/Stream.h"
#include "component/Vistrl.h"
#include "platform/SysUtils.h"

#ifndef VISTREL_VERSION
#error "VISTREL_VERSION is set by the build"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int ExitFailed = 1;  // a file could not be read, worked on or written
constexpr int ExitUsage = 2;   // the command line is wrong; nothing was written

const char* const Usage =
    "Usage:\n"
    "  vistrel [OPTION]... [--] INPUT OUTPUT OPERATION [ARG]... [OPERATION [ARG]...]...\n"
    "  vistrel --out-dir DIR [-j N] [--overwrite] INPUT... -- OPERATION [ARG]... "
    "[OPERATION [ARG]...]...\n";

std::string OperationsText() {
  std::string Text = "Operations, applied in the order given:\n";
  for (const Vistrl::Ops::TOperationInfo& Op : Vistrl::Ops::Operations()) {
    Text += "  " + Vistrl::Ops::Synopsis(Op) + "\n      " + Op.Help + "\n";
    for (const Vistrl::Ops::TArgument& A : Op.Arguments)
      Text += std::string("      ") + A.Name + ": " + A.Meaning + ", " + Vistrl::Ops::RangeText(A) +
              "\n";
    Text += std::string("      example: ") + Op.Example + "\n";
  }
  Text +=
      "\nIntegers are decimal or hexadecimal (0xFF, or $FF quoted); decimal numbers use \".\" "
      "whatever "
      "the locale. An argument outside the range an operation takes is refused.\n"
      "Pictures: BMP, PNG and JPEG are read by their contents; the output's format comes "
      "from its extension (.bmp, .png, .jpg, .jpeg). Alpha channels are dropped and 16-bit "
      "channels rounded to 8 bits.\n"
      "\nExamples:\n"
      "  vistrel photo.png brighter.png add 20 multiply 1.1\n"
      "  vistrel --out-dir out -j 4 --quality 85 *.jpg -- mirror horizontal erode 1\n"
      "\nExit status: 0 when every file was written, 1 when any failed, 2 for a wrong "
      "command line.";
  return Text;
}

class TFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return Usage; }
};

// A count of the command line, read as the operations' integers are.
int ReadCount(const std::string& Option, const std::string& Text, int Low, int High) {
  std::int32_t Value = 0;
  if (!platform::TryStrToInt(Text, Value) || Value < Low || Value > High)
    throw cli::EChainError(Option, "'" + Text + "' is not a whole number from " +
                                       std::to_string(Low) + " to " + std::to_string(High));
  return Value;
}

// The single-file form: band by band where the chain and the files allow (cli/Stream.h),
// otherwise one read, the chain on one held buffer, one write; the same bytes either way.
int RunOne(const fs::path& Input, const fs::path& Output, std::vector<cli::TStep> Chain,
           std::int32_t Quality) {
  fs::path Failed;
  try {
    cli::TStreamOptions Options;
    Options.Threads = Vistrl::WorkerThreads();
    Options.JpegQuality = Quality;
    if (cli::RunStreamed(Input, Output, Chain, Options, Failed)) return 0;
    cli::LoadPictures(Chain, Failed);
    Failed = Input;
    Vistrl::TVistrel V(nullptr);
    V.Bitmap()->LoadFromFile(Input);
    V.SetPixelAccess(true);
    cli::Apply(V, Chain);
    V.SetPixelAccess(false);
    Failed = Output;
    V.Bitmap()->SetJpegQuality(Quality);
    V.Bitmap()->SaveToFile(Output);
  } catch (const std::exception& E) {
    cli::ReportError(Failed.string(), E.what());
    return ExitFailed;
  }
  return 0;
}

int Run(int argc, char** argv) {
  // Scripts must not depend on the user's locale: decimal numbers always use ".".
  platform::FormatSettings.DecimalSeparator = '.';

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
  App.formatter(std::make_shared<TFormatter>());
  App.footer(OperationsText());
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
                 "batch form: write DIR/NAME for every INPUT, keeping its name and format")
      ->type_name("DIR");
  App.add_option("-j,--jobs", Jobs, "batch form: work on N files at once (default: every core)")
      ->type_name("N");
  App.add_flag("--overwrite", Overwrite,
               "batch form: replace existing files in DIR (never an input)");
  App.add_option("--quality", Quality, "quality of the JPEG files written, 1 to 100 (default 90)")
      ->type_name("Q");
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

  try {
    std::vector<std::string> Args(Head.rbegin(), Head.rend());
    App.parse(Args);
  } catch (const CLI::CallForHelp& E) {
    return App.exit(E);
  } catch (const CLI::CallForVersion& E) {
    return App.exit(E);
  } catch (const CLI::ParseError& E) {
    cli::ReportError("command line", E.what());
    return ExitUsage;
  }
  std::vector<std::string> Rest = App.remaining();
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
    if (!Batch) {
      if (App.count("--jobs") != 0 || Overwrite)
        throw cli::EChainError("command line",
                               "-j and --overwrite belong to the batch form "
                               "(--out-dir DIR)");
      Rest.insert(Rest.end(), Words.begin(), Words.end());
      if (Rest.size() < 2)
        throw cli::EChainError("command line", "INPUT and OUTPUT are needed (see --help)");
      const std::vector<std::string> ChainWords(Rest.begin() + 2, Rest.end());
      std::vector<cli::TStep> Chain = cli::ParseChain(ChainWords);
      if (!platform::IsPictureFileExtension(Rest[1]))
        throw cli::EChainError(Rest[1],
                               "the name of the output ends in none of .bmp, .png, "
                               ".jpg and .jpeg");
      return RunOne(Rest[0], Rest[1], std::move(Chain), JpegQuality);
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
