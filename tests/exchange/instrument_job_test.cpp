// A script's job on the session against the simulated instrument's model, in process on a
// manual clock: each goal reaches its end, and each way an instrument can fail it ends in its
// own kind of failure.
#include "exchange/instrument_job.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/manual_scheduler.h"
#include "exchange/session_host.h"
#include "instrument_model.h"
#include "session_fixture.h"

namespace brandwick::testing {
namespace {

using sim::InstrumentModel;
using sim::InstrumentOptions;
using sim::Section;

// Shared by the line, which reports silence after this long, and by the job's settings, so both
// count with the same reply time-out.
constexpr int kTimeoutMs = 300;

// The line to an in-process instrument: each request answered a millisecond later, or its
// silence told after the reply time-out.
class ModelLine final : public MessageLine {
  public:
    ModelLine(ManualScheduler& clock, InstrumentModel& model) : clock_(clock), model_(model) {}
    // The model takes in the request during this call, so its state has already changed before the
    // reply is delivered; only the delivery waits on the clock. An empty answer stands for
    // silence. The reply is captured by value because the local is gone when the callback runs.
    void Send(std::span<const uint8_t> message) override {
        const Bytes reply = model_.Answer(Bytes(message.begin(), message.end()));
        if (reply.empty())
            clock_.After(kTimeoutMs, [this] { host->OnSilence(); });
        else
            clock_.After(1, [this, reply] { host->OnMessage(reply); });
    }
    void LetReceiverRun() override {}

    // Filled in after construction, because the host itself takes this line in its constructor. It
    // must be set before the clock runs the first callback.
    SessionHost* host = nullptr;

  private:
    ManualScheduler& clock_;
    InstrumentModel& model_;
};

// Opens the port whenever asked; records the milestones and the end.
class RecordingListener final : public JobListener {
  public:
    void OnJobEffect(const SessionState&, const Effect& e) override {
        // The opening is put on the clock with no delay instead of being called from inside the
        // job's own report of the effect.
        if (std::holds_alternative<effect::ReopenPort>(e))
            clock->After(0, [this] { job->PortOpened(); });
    }
    void OnJobState(const SessionState&) override {}
    void OnJobMilestone(JobMilestone m) override { milestones.push_back(m); }
    // A filled result is also what stops the loop in Run.
    void OnJobEnded(const JobResult& r) override { result = r; }

    ManualScheduler* clock = nullptr;
    InstrumentJob* job = nullptr;
    std::vector<JobMilestone> milestones;
    std::optional<JobResult> result;
};

// One instrument, one job and the outcome expected of them. A null instrument or job function
// keeps the defaults set in Run; sectionAfter is compared with the model's own section, not with
// what the session shows.
struct Case {
    const char* what;
    JobGoal goal;
    std::function<void(InstrumentOptions&)> instrument;
    std::function<void(JobSettings&)> job;
    JobEnd end;
    Section sectionAfter;
};

// Takes the two images from SessionTest but not its session: each Run builds a fresh one over the
// same images, so a program loaded beforehand is what the job writes.
class InstrumentJobTest : public SessionTest {
  protected:
    // Runs the job to its end (bounded: a job that never ends fails the case).
    JobResult Run(const Case& c, std::unique_ptr<InstrumentModel>& model) {
        // The defaults match the job's settings below: address 5 on both sides. The case's
        // functions run after the defaults and so can override them, as the silent case does by
        // moving the instrument to address 6.
        InstrumentOptions o;
        o.networkAddress = 5;
        o.serialNo = 4661;
        o.startSection = Section::Application;
        if (c.instrument)
            c.instrument(o);
        // Owned by the caller, so that the flash, section and request count can still be read once
        // Run has returned.
        model = std::make_unique<InstrumentModel>(o);
        ManualScheduler clock;
        ModelLine line(clock, *model);
        JobSettings settings;
        settings.goal = c.goal;
        // A network address unless the case sets bySerial; that case also replaces it with 4661,
        // the serial number given to the model.
        settings.number = 5;
        settings.timeoutMs = kTimeoutMs;
        settings.entryWaitMs = 100;
        settings.who = "Прибор";
        if (c.job)
            c.job(settings);
        RecordingListener listener;
        InstrumentSession session(*program, *data);
        SessionHost host(session, clock, line, job_client_);
        InstrumentJob job(session, host, clock, settings, listener);
        // The line, host, job and listener refer to each other in a ring, so these pointers are
        // closed only once all four exist, and before the job is started.
        line.host = &host;
        job_client_.job = &job;
        listener.clock = &clock;
        listener.job = &job;
        job.checkProgram = checkProgram;
        // By serial number the poll runs on the port as it is: opened first.
        if (settings.bySerial)
            job.PortOpened();
        job.Start();
        // Everything after Start happens in clock callbacks. The limit is 600 s of manual time, at
        // most 60,000 steps of 10 ms.
        for (int ms = 0; ms < 600'000 && !listener.result; ms += 10)
            clock.Advance(10);
        // The client is a fixture member and outlives the local job; without this it would keep a
        // dangling pointer between runs.
        job_client_.job = nullptr;
        milestones = listener.milestones;
        // No case expects Interrupted, so a job that ran out of time shows up as a mismatch with
        // this message.
        return listener.result.value_or(JobResult{JobEnd::Interrupted, "never ended"});
    }

    // The host's client is the job, set once it exists.
    struct ToJob final : SessionClient {
        // The host is built before the job, so an update arriving while the pointer is null is
        // dropped.
        void OnSessionUpdate(const SessionState& st, std::span<const Effect> e) override {
            if (job)
                job->OnSessionUpdate(st, e);
        }
        InstrumentJob* job = nullptr;
    } job_client_;

    // Handed to the job by Run; left empty unless a test sets it.
    std::function<std::optional<std::string>(bool&)> checkProgram;
    std::vector<JobMilestone> milestones;
};

TEST_F(InstrumentJobTest, EachGoalEndsAsTheInstrumentAllows) {
    const auto noBootloader = [](InstrumentOptions& o) { o.missingBootloader = true; };
    const Case cases[] = {
        {"identify", JobGoal::Identify, nullptr, nullptr, JobEnd::Done, Section::Bootloader},
        {"identify by serial number", JobGoal::Identify, nullptr,
         [](JobSettings& j) {
             j.bySerial = true;
             j.number = 4661;
         },
         JobEnd::Done, Section::Bootloader},
        {"identify one without a bootloader", JobGoal::Identify, noBootloader, nullptr,
         JobEnd::Done, Section::Application},
        {"enter the bootloader", JobGoal::EnterBootloader, nullptr, nullptr, JobEnd::Done,
         Section::Bootloader},
        {"enter a missing bootloader", JobGoal::EnterBootloader, noBootloader, nullptr,
         JobEnd::NoReply, Section::Application},
        {"start the application", JobGoal::StartApplication, nullptr, nullptr, JobEnd::Done,
         Section::Application},
        {"start an application that is not there", JobGoal::StartApplication,
         [](InstrumentOptions& o) {
             o.noApplication = true;
             o.startSection = Section::Bootloader;
         },
         nullptr, JobEnd::NoReply, Section::Bootloader},
        {"silent: another address", JobGoal::Identify,
         [](InstrumentOptions& o) { o.networkAddress = 6; }, nullptr, JobEnd::NoReply,
         Section::Application},
        {"write and start", JobGoal::WriteProgram, nullptr,
         [](JobSettings& j) { j.startApplication = true; }, JobEnd::Done, Section::Application},
        {"write, left in the bootloader", JobGoal::WriteProgram, nullptr, nullptr, JobEnd::Done,
         Section::Bootloader},
        {"write refused by the instrument", JobGoal::WriteProgram,
         [](InstrumentOptions& o) {
             o.refuseWrites = {1, 2, 3};
         },
         nullptr, JobEnd::DataRefused, Section::Bootloader},
        {"write to one without a bootloader", JobGoal::WriteProgram, noBootloader, nullptr,
         JobEnd::NoReply, Section::Application},
    };
    // Four rows, 0 to 3, shared by all the cases.
    LoadProgram(3);
    // The value depends on the row as well as the column: byte 5 of row 2 is 2 * 16 + 5 = 37. A
    // row written to the wrong place therefore differs from the image.
    for (uint32_t row = 0; row <= 3; ++row)
        for (uint32_t i = 0; i < ImageRowSize; ++i)
            program->bytes[row * ImageRowSize + i] = static_cast<uint8_t>(row * 16 + i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<InstrumentModel> model;
        const JobResult r = Run(c, model);
        EXPECT_EQ(r.end, c.end) << r.message;
        // Compares two truths: a finished job must carry no message, and each failure must carry
        // one.
        EXPECT_EQ(r.message.empty(), c.end == JobEnd::Done) << r.message;
        EXPECT_EQ(model->CurrentSection(), c.sectionAfter);
        // Only a completed write promises the flash contents. The ASSERT inside leaves the whole
        // test at the first wrong byte, so later cases do not run, whereas the EXPECTs above let
        // them go on.
        if (c.goal == JobGoal::WriteProgram && c.end == JobEnd::Done) {
            for (uint32_t i = 0; i < 4 * ImageRowSize; ++i)
                ASSERT_EQ(model->Flash()[i], program->bytes[i]) << "byte " << i;
        }
    }
}

TEST_F(InstrumentJobTest, AFileThatNoLongerLoadsRefusesTheWriteBeforeAnyChunk) {
    LoadProgram(3);
    // A returned text refuses the file, and the same text must come back as the job's message.
    checkProgram = [](bool&) -> std::optional<std::string> { return "файл изменён"; };
    std::unique_ptr<InstrumentModel> model;
    const JobResult r = Run({"refused file", JobGoal::WriteProgram, nullptr, nullptr,
                             JobEnd::FileRefused, Section::Bootloader},
                            model);
    EXPECT_EQ(r.end, JobEnd::FileRefused);
    EXPECT_EQ(r.message, "файл изменён");
    // Counted by the model itself, so this shows that no write request reached the instrument.
    EXPECT_EQ(model->WriteRequests(), 0u);
}

TEST_F(InstrumentJobTest, MilestonesComeInTheOrderOfTheJob) {
    LoadProgram(0);
    std::unique_ptr<InstrumentModel> model;
    Run({"write and start", JobGoal::WriteProgram, nullptr,
         [](JobSettings& j) { j.startApplication = true; }, JobEnd::Done, Section::Application},
        model);
    // The whole list is compared, so a missing, repeated or extra milestone fails as well as a
    // wrong order.
    EXPECT_EQ(milestones,
              (std::vector<JobMilestone>{JobMilestone::EnteringBootloader, JobMilestone::Identified,
                                         JobMilestone::ApplicationStarted}));
}

}  // namespace
}  // namespace brandwick::testing
