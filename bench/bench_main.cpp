// The benchmark programs' main: Google Benchmark's own, except that a program in which a
// benchmark stopped on an error (a side of a comparison whose result was short or wrong, a
// device that could not be made) exits with 1, so that a run that measured nothing fails
// rather than printing one line fewer; and that SIGTERM ends it also once SDL's video runs
// (SDL would turn it into a quit event that nothing here reads).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

class ErrorCountingReporter : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context& context) override {
        shown_->SetOutputStream(&GetOutputStream());
        shown_->SetErrorStream(&GetErrorStream());
        return shown_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) errors_ += run.error_occurred ? 1 : 0;
        shown_->ReportRuns(runs);
    }
    void Finalize() override { shown_->Finalize(); }
    int errors() const { return errors_; }

  private:
    benchmark::BenchmarkReporter* shown_ = benchmark::CreateDefaultDisplayReporter();
    int errors_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ErrorCountingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.errors() > 0 ? 1 : 0;
}
