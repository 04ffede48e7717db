// The problem checker with GNU Go on small positions written for the tests, one per kind of
// finding, and on the sample collection shipped in data/DBgoramina, which must pass.
#include "app/checker/problem_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <tuple>

#include "app/collection/data_module.h"
#include "app/exchange/sgf_exchange.h"
#include "dataset/collection_text.h"
#include "dataset/memory_database.h"

namespace goramina {
namespace {

constexpr std::string_view kColumns = "ABCDEFGHJKLMNOPQRST";

int Point(const std::string& vertex) {
  const int column = static_cast<int>(kColumns.find(vertex[0]));
  const int row = 19 - std::stoi(vertex.substr(1));
  return 19 * column + row + 1;
}

// "B E14 W F14 ..." as stones.
std::vector<TCheckedMove> Moves(const std::string& text) {
  std::vector<TCheckedMove> moves;
  std::stringstream in(text);
  for (std::string colour, vertex; in >> colour >> vertex;)
    moves.push_back({colour == "B" ? kBlack : kWhite, Point(vertex)});
  return moves;
}

struct TSequenceText {
  int parent;
  int label;
  bool wrong;
  std::string moves;
};

TCheckedProblem Problem(const std::string& setup, const std::vector<TSequenceText>& sequences) {
  TCheckedProblem problem;
  problem.number = 1;
  problem.setup = Moves(setup);
  for (const TSequenceText& s : sequences)
    problem.sequences.push_back({s.parent, s.label, s.wrong, Moves(s.moves)});
  return problem;
}

// White F14 and H14 each with two liberties; G16 helps them out of any single atari.
constexpr const char* kDoubleAtari =
    "B D16 B E14 B F13 B H13 B J14 B Q17 B Q4 W D3 W F14 W H14 W O2 W R15 W G16";
// The same without G16: a single atari from above also works.
constexpr const char* kLooseDoubleAtari =
    "B D16 B E14 B F13 B H13 B J14 B Q17 B Q4 W D3 W F14 W H14 W O2 W R15";
// White F14 cut off; an atari from above runs it into a ladder.
constexpr const char* kLadder = "B E13 B F13 B G14 W F14 W F12 W H13";
// Black's corner group with a bent three; White's wall has a gap at Q17.
constexpr const char* kOpenCorner =
    "B R19 B R18 B R17 B S18 B S17 B T17 W Q19 W Q18 W Q16 W R16 W S16 W T16";

// An engine that never answers, with an answer limit far beyond any test's run: only the
// problem's time limit or the user's stop can end its readings.
TEngineStarter SilentEngine() {
  return [] {
    return std::make_unique<TGtpClient>(
        std::vector<std::string>{"/bin/sh", "-c", "exec sleep 3600"}, std::chrono::hours(1));
  };
}

TEST(ProblemCheckerLimits, AProblemPastItsTimeLimitIsReportedUnchecked) {
  TCheckOptions options;
  options.timeLimit = std::chrono::milliseconds(200);
  const std::vector<TProblemReport> reports =
      CheckProblems({Problem(kLadder, {{1, 2, false, "B F15"}})}, SilentEngine(), options);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].findings.size(), 1u);
  EXPECT_EQ(reports[0].findings[0].kind, TFindingKind::kTimeLimit);
  EXPECT_TRUE(IsUnchecked(reports[0]));
  EXPECT_TRUE(IsUnsound(reports[0]));
}

TEST(ProblemCheckerLimits, StoppingCutsAReadingShort) {
  int polls = 0;
  TCheckOptions options;
  options.timeLimit = std::chrono::hours(1);
  // The user's 中止 arrives while the engine is reading the first problem.
  options.stop = [&polls] { return ++polls >= 3; };
  const std::vector<TProblemReport> reports = CheckProblems(
      {Problem(kLadder, {{1, 2, false, "B F15"}}), Problem(kLadder, {{1, 2, false, "B F15"}})},
      SilentEngine(), options);
  EXPECT_TRUE(reports.empty());  // the problem being read is dropped, the next not started
  EXPECT_GE(polls, 3);
}

class ProblemCheckerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(FindGnuGo().empty()) << "GNU Go is not installed (Debian package gnugo)";
    engine_ = GnuGoStarter()().release();
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }

  static TProblemReport Check(const TCheckedProblem& problem) {
    TProblemReport report = TProblemChecker(*engine_).Check(problem);
    std::cout << FormatReport(report);
    return report;
  }

  static std::vector<TFindingKind> Kinds(const TProblemReport& report) {
    std::vector<TFindingKind> kinds;
    for (const TFinding& f : report.findings) kinds.push_back(f.kind);
    return kinds;
  }

  static bool Has(const TProblemReport& report, TFindingKind kind, const std::string& move) {
    for (const TFinding& f : report.findings)
      if (f.kind == kind && !f.moves.empty() && f.moves.back().point == Point(move)) return true;
    return false;
  }

  static TGtpClient* engine_;
};

TGtpClient* ProblemCheckerTest::engine_ = nullptr;

TEST_F(ProblemCheckerTest, ASoundProblemHasNoFindings) {
  const TProblemReport report = Check(Problem(kDoubleAtari, {{1, 2, false, "B G14"},
                                                             {2, 3, false, "W F15 B H15"},
                                                             {2, 4, false, "W H15 B F15"},
                                                             {1, 5, true, "B F15 W G14"}}));
  EXPECT_EQ(report.goal.kind, TGoalKind::kCapture);
  EXPECT_EQ(report.goal.mover, kBlack);
  EXPECT_EQ(report.goal.targets.size(), 2u);
  EXPECT_TRUE(report.findings.empty());
  EXPECT_FALSE(IsUnsound(report));
}

TEST_F(ProblemCheckerTest, AWrongStoredAnswerIsFound) {
  // The atari from the left lets White run out at F15; the stored reply G15 is White's worst.
  const TProblemReport report = Check(Problem(kLadder, {{1, 2, false, "B E14 W G15 B F15"}}));
  EXPECT_EQ(report.goal.kind, TGoalKind::kCapture);
  EXPECT_TRUE(Has(report, TFindingKind::kCorrectMoveFails, "E14"));
  EXPECT_TRUE(Has(report, TFindingKind::kUnstoredSolution, "F15"));
  EXPECT_TRUE(IsUnsound(report));
}

TEST_F(ProblemCheckerTest, ARefutationThatDoesNotRefuteIsFound) {
  // After the single atari F15 White must connect at G14; J15 lets Black take F14 at once.
  const TProblemReport report = Check(Problem(kDoubleAtari, {{1, 2, false, "B G14"},
                                                             {2, 3, false, "W F15 B H15"},
                                                             {2, 4, false, "W H15 B F15"},
                                                             {1, 5, true, "B F15 W J15"}}));
  EXPECT_TRUE(Has(report, TFindingKind::kRefutationFails, "J15"));
  EXPECT_FALSE(Has(report, TFindingKind::kWrongMoveWorks, "F15"));
}

TEST_F(ProblemCheckerTest, ASecondSolutionAndAWrongAnswerThatWorksAreFound) {
  const TProblemReport report = Check(Problem(kLooseDoubleAtari, {{1, 2, false, "B G14"},
                                                                  {2, 3, false, "W F15 B H15"},
                                                                  {2, 4, false, "W H15 B F15"},
                                                                  {1, 5, true, "B F15 W G14"}}));
  EXPECT_TRUE(Has(report, TFindingKind::kWrongMoveWorks, "F15"));
  EXPECT_TRUE(Has(report, TFindingKind::kUnstoredSolution, "H15"));
}

TEST_F(ProblemCheckerTest, AGoalReachedWithoutAMoveIsFound) {
  const TProblemReport report =
      Check(Problem(kOpenCorner, {{1, 2, false, "B T19 W Q17"}, {1, 3, true, "B S19 W T18"}}));
  EXPECT_EQ(report.goal.kind, TGoalKind::kLive);
  const auto kinds = Kinds(report);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), TFindingKind::kGoalAlreadyReached), kinds.end());
}

TEST_F(ProblemCheckerTest, ABlunderingStoredReplyIsFound) {
  // White answers the atari elsewhere; extending at E14 would have kept the ladder going.
  const TProblemReport report = Check(Problem(kLadder, {{1, 2, false, "B F15 W J10 B E14"}}));
  EXPECT_TRUE(Has(report, TFindingKind::kReplyBlunder, "J10"));
  EXPECT_FALSE(Has(report, TFindingKind::kCorrectMoveFails, "F15"));
}

TEST_F(ProblemCheckerTest, AStoredMoveOnAStoneIsIllegal) {
  const TProblemReport report = Check(Problem(kLadder, {{1, 2, false, "B F15 W E14 B F14"}}));
  EXPECT_TRUE(Has(report, TFindingKind::kIllegalMove, "F14"));
}

TEST_F(ProblemCheckerTest, AnIllegalStoredMoveIsNamedWithTheRuleItBreaks) {
  struct TCase {
    const char* setUp;
    const char* line;
    const char* move;
    const char* reason;
  };
  const TCase cases[] = {
      {kLadder, "B F15 W E14 B F14", "F14", "石のある点には打てません"},
      {"B A2 B B1 W K10", "B C1 W A1", "A1", "自殺手になるので打てません"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.line);
    const TProblemReport report = Check(Problem(c.setUp, {{1, 2, false, c.line}}));
    const auto illegal =
        std::find_if(report.findings.begin(), report.findings.end(), [&](const TFinding& f) {
          return f.kind == TFindingKind::kIllegalMove && f.moves.back().point == Point(c.move);
        });
    ASSERT_NE(illegal, report.findings.end());
    EXPECT_NE(illegal->text.find(c.reason), std::string::npos) << illegal->text;
  }
}

TEST_F(ProblemCheckerTest, AProblemWithoutACorrectAnswerIsUnsound) {
  const TProblemReport report = Check(Problem(kLadder, {{1, 2, true, "B E14 W F15"}}));
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].kind, TFindingKind::kGoalUnknown);
  EXPECT_TRUE(IsUnsound(report));
}

TEST_F(ProblemCheckerTest, FindingsNameTheMovesInBothForms) {
  EXPECT_EQ(BoardCoordinate(1), "A19");
  EXPECT_EQ(BoardCoordinate(39), "C19");
  EXPECT_EQ(BoardCoordinate(361), "T1");
  EXPECT_EQ(MoveName({kBlack, 288}), "黒 Q17（288）");
  for (const auto& [text, point] : std::vector<std::pair<std::string, int>>{{"A19", 1},
                                                                            {"c19", 39},
                                                                            {"T1", 361},
                                                                            {"PASS", 0},
                                                                            {"I5", 0},
                                                                            {"A0", 0},
                                                                            {"A20", 0},
                                                                            {"A019", 0},
                                                                            {"C19x", 0},
                                                                            {"", 0},
                                                                            {"Z3", 0}})
    EXPECT_EQ(PointOfCoordinate(text), point) << text;
  const TProblemReport report = Check(Problem(kLadder, {{1, 2, false, "B E14 W G15 B F15"}}));
  for (const TFinding& f : report.findings) {
    for (const TCheckedMove& m : f.moves)
      EXPECT_NE(f.text.find(std::to_string(m.point)), std::string::npos) << f.text;
  }
}

// The shipped collection, read through the trainer's own queries, must pass: no finding that
// GNU Go stands by (a low-confidence note, where its own readings disagree, is printed only).
TEST_F(ProblemCheckerTest, TheSampleCollectionIsSound) {
  auto collection = kura::LoadProblemCollection(GORAMINA_COLLECTION_DIR);
  TDataModule1 module(collection);
  const std::vector<int> numbers = StoredProblemNumbers(module);
  ASSERT_GE(numbers.size(), 30u);
  for (int number : numbers) {
    const TProblemReport report = Check(ReadStoredProblem(module, number));
    EXPECT_NE(report.goal.kind, TGoalKind::kUnknown) << FormatReport(report);
    EXPECT_FALSE(IsUnsound(report)) << FormatReport(report);
  }
}

// Problems written for the tests in the shapes real problem files have (outside stones around
// the corner, White to play, a placement that kills, a connection, a capture that makes life, a
// seki, a ko), imported into a collection and read back as the checker reads a user's problems.
// Each carries the verdict a strong player gives it; the sound ones measure the checker's false
// alarms, kept apart from the sample collection.
TEST_F(ProblemCheckerTest, RealShapedProblemsGetAStrongPlayersVerdict) {
  struct TExpected {
    const char* file;
    TGoalKind goal;
    TGoalResult result;
    bool sound;  // the stored answers are right
  };
  const TExpected expected[] = {
      {"outside-wall-live.sgf", TGoalKind::kLive, TGoalResult::kPlain, true},
      // stored colour-swapped; the placement captures nothing yet
      {"white-to-kill-placement.sgf", TGoalKind::kKill, TGoalResult::kPlain, true},
      {"kill-inside-outer-stones.sgf", TGoalKind::kKill, TGoalResult::kPlain, true},
      {"connect.sgf", TGoalKind::kLive, TGoalResult::kPlain, true},
      // the answer takes a stone to make the second eye: living is the goal, not the capture
      {"live-by-the-right-capture.sgf", TGoalKind::kLive, TGoalResult::kPlain, true},
      {"white-to-live-outside-wall.sgf", TGoalKind::kLive, TGoalResult::kPlain, true},
      // the mover's group lives in seki beside White's three stones
      {"seki-answer.sgf", TGoalKind::kLive, TGoalResult::kSeki, true},
      // the rectangular six in the corner with one outside liberty dies only through a ko
      {"ko-answer.sgf", TGoalKind::kKill, TGoalResult::kKo, true},
      // without the outside liberty the 2-2 point kills outright; the stored wrong 2-1 point
      // only reaches a ko, which is no kill
      {"kill-not-ko.sgf", TGoalKind::kKill, TGoalResult::kPlain, true},
      {"broken-answer.sgf", TGoalKind::kLive, TGoalResult::kPlain, false},
      {"seki-stored-wrong.sgf", TGoalKind::kLive, TGoalResult::kPlain, false},
      // the outright kill stored as wrong, the ko as the answer
      {"ko-stored-as-kill.sgf", TGoalKind::kKill, TGoalResult::kKo, false},
  };
  int sound = 0, falseAlarms = 0, lowNotes = 0, faulty = 0, found = 0;
  for (const TExpected& e : expected) {
    SCOPED_TRACE(e.file);
    std::ifstream in(std::string(GORAMINA_REAL_SHAPES_DIR) + "/" + e.file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TDataModule1 module(kura::CreateProblemCollection());
    TImportReport imported;
    ImportSgfBytes(module, bytes, e.file, imported);
    ASSERT_EQ(imported.Numbers().size(), 1u);
    const TProblemReport report = Check(ReadStoredProblem(module, imported.Numbers()[0]));
    EXPECT_EQ(report.goal.kind, e.goal) << FormatReport(report);
    EXPECT_EQ(report.goal.result, e.result) << FormatReport(report);
    EXPECT_EQ(report.goal.mover, kBlack);  // White-to-play files are stored with Black to play
    EXPECT_EQ(IsUnsound(report), !e.sound) << FormatReport(report);
    if (e.sound) {
      ++sound;
      falseAlarms += IsUnsound(report) ? 1 : 0;
      lowNotes += !IsUnsound(report) && !report.findings.empty() ? 1 : 0;
    } else {
      ++faulty;
      found += IsUnsound(report) ? 1 : 0;
    }
  }
  std::cout << "false alarms on the real-shaped problems: " << falseAlarms << " of " << sound
            << " sound problems (" << lowNotes
            << " with low-confidence notes only); faults found: " << found << " of " << faulty
            << "\n";
}

}  // namespace
}  // namespace goramina
