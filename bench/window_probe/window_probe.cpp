// Measures how the window answers during a scan run: the real window and its idle-priority
// worker scan a tree while probes on the window's thread time its event loop, and the results
// go to bench/out/window-<tree>.json and .md beside those of other displays and CPU counts.
//
// The probes, measured from the click on Scan until the summary is shown (the stalls and input
// also for a quarter second after, while the table is painted):
//  - a 1 ms precise timer: every gap between two ticks beyond 1 ms is time the loop could not
//    run (a stall);
//  - input: another thread posts a key press to the folder field every 10 ms, as a user's key
//    would arrive whatever the window is doing, and the field's filter times its delivery;
//  - the read-outs' queued deliveries: how many were pending at once at most, and how many
//    were posted in all.
#include "ui/controls/controls.h"
#include "ui/form1.h"
#include "ui/window_read_outs.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QInputDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr auto TickInterval = std::chrono::milliseconds(1);
constexpr auto InputInterval = std::chrono::milliseconds(10);
constexpr auto SettleTime = std::chrono::milliseconds(300);
// After the summary, the loop is still watched while the shown table is painted.
constexpr auto TailTime = std::chrono::milliseconds(250);
constexpr auto RunTimeout = std::chrono::minutes(10);
constexpr double StallTargetMs = 50;
// Each write that finds no delivery pending posts one; the window's own early delivery at Scan
// can leave one more in the queue. Anything beyond would grow with the work.
constexpr int64_t PendingBound = 2;

struct Options {
    QString tree;
    QString name;
    QString manifest;
    QString outDir = QStringLiteral("bench/out");
    int runs = 3;
    int warmups = 1;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: window_probe TREE [--name NAME] [--manifest FILE] [--out DIR]"
                         " [--runs N] [--warmups N]\n");
    std::exit(2);
}

Options parseOptions(const QStringList& args) {
    Options options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const auto value = [&] { return i + 1 < args.size() ? args[++i] : (usage(), QString()); };
        if (arg == u"--name")
            options.name = value();
        else if (arg == u"--manifest")
            options.manifest = value();
        else if (arg == u"--out")
            options.outDir = value();
        else if (arg == u"--runs")
            options.runs = value().toInt();
        else if (arg == u"--warmups")
            options.warmups = value().toInt();
        else if (arg.startsWith(u'-') || !options.tree.isEmpty())
            usage();
        else
            options.tree = arg;
    }
    if (options.tree.isEmpty() || options.runs < 1 || options.warmups < 0) usage();
    options.tree = QFileInfo(options.tree).absoluteFilePath();
    const QDir above = QFileInfo(options.tree).dir(); // generated trees: out/<preset>/tree
    if (options.name.isEmpty()) options.name = above.dirName();
    if (options.manifest.isEmpty())
        options.manifest = above.filePath(QStringLiteral("manifest.json"));
    return options;
}

// What the tree's manifest says the summary must count, when there is one.
struct Expected {
    int64_t files = 0;
    int64_t groups = 0;
    int64_t groupFiles = 0;
};

std::optional<Expected> readManifest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
    const auto count = [&](const char* key) {
        return static_cast<int64_t>(manifest.value(QLatin1String(key)).toDouble());
    };
    // Our summary holds the empty files as one more group.
    const int64_t empty = count("empty_files");
    const bool emptyGroup = empty >= 2;
    return Expected{count("files"), count("copy_groups") + (emptyGroup ? 1 : 0),
                    count("copy_files") + (emptyGroup ? empty : 0)};
}

// A key press that carries the time it was posted.
class ProbeKeyEvent final : public QKeyEvent {
public:
    ProbeKeyEvent(Clock::time_point posted, const QInputDevice* keyboard)
        : QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 0, 0, 0, QString(), false, 1,
                    keyboard),
          posted(posted) {}
    const Clock::time_point posted;
};

// Posts a key press to target every InputInterval from its own thread, and times each one's
// arrival at the target.
class InputProbe final : public QObject {
public:
    // The keyboard is looked up here: made on first use, it must be made on this thread.
    explicit InputProbe(QWidget* target)
        : target_(target), keyboard_(QInputDevice::primaryKeyboard()) {
        target_->installEventFilter(this);
        feeder_ = std::jthread([this](std::stop_token stop) { feed(stop); });
    }
    ~InputProbe() override { stop(); }
    InputProbe(const InputProbe&) = delete;
    InputProbe& operator=(const InputProbe&) = delete;

    // Stops posting; the presses still queued are delivered but no longer timed.
    void stop() {
        feeder_.request_stop();
        if (feeder_.joinable()) feeder_.join();
        target_->removeEventFilter(this);
    }
    const std::vector<double>& latencies() const { return latencies_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            if (const auto* press = dynamic_cast<const ProbeKeyEvent*>(event))
                latencies_.push_back(Milliseconds(Clock::now() - press->posted).count());
        }
        return false; // the field gets the press as it would a user's
    }

private:
    void feed(std::stop_token stop) {
        auto next = Clock::now();
        while (!stop.stop_requested()) {
            next += InputInterval;
            std::this_thread::sleep_until(next);
            QCoreApplication::postEvent(target_, new ProbeKeyEvent(Clock::now(), keyboard_));
        }
    }

    QWidget* target_;
    const QInputDevice* keyboard_;
    std::vector<double> latencies_;
    std::jthread feeder_;
};

// What the process has spent so far: the window's thread's CPU, all threads' CPU, and the
// bytes its threads have read from disk rather than from the page cache; and the busy time of
// the CPUs it may run on, whoever kept them busy.
struct Costs {
    double windowCpuS = 0;
    double processCpuS = 0;
    uint64_t diskReadBytes = 0;
    double allowedCpusBusyS = 0;
};

cpu_set_t allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        throw std::runtime_error("cannot read the CPU affinity");
    return set;
}

// From /proc/stat's per-CPU lines: user, nice, system, idle, iowait, irq, softirq, steal.
double busySeconds(const cpu_set_t& cpus) {
    std::ifstream stat("/proc/stat");
    std::string line;
    unsigned long long busy = 0;
    while (std::getline(stat, line)) {
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || !std::isdigit(line[3])) continue;
        int cpu = 0;
        unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
        if (std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user,
                        &nice, &system, &idle, &iowait, &irq, &softirq, &steal) != 9 ||
            !CPU_ISSET(cpu, &cpus))
            continue;
        busy += user + nice + system + irq + softirq + steal;
    }
    return static_cast<double>(busy) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Called on the window's thread.
Costs costsSoFar() {
    Costs costs;
    timespec thread{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
    costs.windowCpuS =
        static_cast<double>(thread.tv_sec) + static_cast<double>(thread.tv_nsec) * 1e-9;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    costs.processCpuS = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "read_bytes:") costs.diskReadBytes = value;
    costs.allowedCpusBusyS = busySeconds(allowedCpus());
    return costs;
}

// The machine's load over the last minute: other work competes with the one measured.
double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

struct RunResult {
    double wallMs = 0;
    Costs costs;                // of this run alone
    std::vector<double> gapsMs; // each tick's delay beyond the interval
    std::vector<double> inputMs;
    int64_t peakPending = 0;
    uint64_t posted = 0;
    double longestStallAtMs = 0; // when, after the click, the longest stall ended
    QString longestStallStatus;  // and the status text shown then
    QString summary;
};

void waitFor(Clock::duration duration) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(duration), &loop,
                       &QEventLoop::quit);
    loop.exec();
}

// One scan run in a new window, from the click on Scan until every delivery has been applied
// after the worker suspended itself; the stalls also in the tail after that.
class ScanProbe {
public:
    explicit ScanProbe(const QString& tree) {
        form_.LabeledEdit1->setText(tree.endsWith(u'/') ? tree : tree + u'/');
        form_.show();
        waitFor(SettleTime);
        ticks_.setTimerType(Qt::PreciseTimer);
        ticks_.setInterval(TickInterval);
        QObject::connect(&ticks_, &QTimer::timeout, [this] { tick(); });
    }

    RunResult run() {
        InputProbe input(form_.LabeledEdit1);
        before_ = costsSoFar();
        start_ = last_ = Clock::now();
        form_.Button1->click();
        ticks_.start();
        loop_.exec();
        input.stop();
        result_.inputMs = input.latencies();
        result_.peakPending = form_.readOuts().peakPendingDeliveries();
        result_.posted = form_.readOuts().postedCalls();
        result_.summary = form_.StatusBar1->text();
        return std::move(result_);
    }

private:
    void tick() {
        const auto now = Clock::now();
        const double gap = std::max(0.0, Milliseconds(now - last_ - TickInterval).count());
        last_ = now;
        if (gap > longestGap_) {
            longestGap_ = gap;
            result_.longestStallAtMs = Milliseconds(now - start_).count();
            result_.longestStallStatus = form_.StatusBar1->text();
        }
        result_.gapsMs.push_back(gap);
        // The run starts once its FOLDERs' check has answered: until then the worker still waits.
        if (!done_ && ((!form_.checkingFolders() && ScanThread->Suspended() &&
                        form_.readOuts().pendingDeliveries() == 0) ||
                       now - start_ > RunTimeout)) {
            done_ = now;
            result_.wallMs = Milliseconds(now - start_).count();
            const Costs after = costsSoFar();
            result_.costs = {after.windowCpuS - before_.windowCpuS,
                             after.processCpuS - before_.processCpuS,
                             after.diskReadBytes - before_.diskReadBytes,
                             after.allowedCpusBusyS - before_.allowedCpusBusyS};
        }
        if (done_ && now - *done_ > TailTime) {
            ticks_.stop();
            loop_.quit();
        }
    }

    vellicor::ui::TForm1 form_; // the program's worker: idle priority
    QTimer ticks_;
    QEventLoop loop_;
    Clock::time_point start_, last_;
    std::optional<Clock::time_point> done_;
    Costs before_;
    double longestGap_ = -1;
    RunResult result_;
};

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

qint64 countOver(const std::vector<double>& values, double limit) {
    return std::count_if(values.begin(), values.end(), [limit](double v) { return v > limit; });
}

double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

// "Количество групп дубликатов файлов: G, количество файлов: G+C=T (...)" against the manifest.
bool summaryRight(const QString& summary, const std::optional<Expected>& expected) {
    static const QRegularExpression pattern(
        QStringLiteral("^Количество групп дубликатов файлов: (\\d+), количество файлов: "
                       "\\d+\\+\\d+=(\\d+) "));
    const QRegularExpressionMatch match = pattern.match(summary);
    if (!match.hasMatch()) return false;
    if (!expected) return true;
    return match.captured(1).toLongLong() == expected->groups &&
           match.captured(2).toLongLong() == expected->groupFiles;
}

int availableCpus() {
    const cpu_set_t set = allowedCpus();
    return CPU_COUNT(&set);
}

// How many of the run's CPUs other processes (the X server among them) kept busy, on average.
double otherWorkCpus(const RunResult& run) {
    const double other = run.costs.allowedCpusBusyS - run.costs.processCpuS;
    return std::max(0.0, other) / (run.wallMs / 1000);
}

QJsonObject runJson(const RunResult& run, bool right) {
    return QJsonObject{
        {"wall_s", run.wallMs / 1000},
        {"window_cpu_s", run.costs.windowCpuS},
        {"window_busy_share", run.costs.windowCpuS / (run.wallMs / 1000)},
        {"process_cpu_s", run.costs.processCpuS},
        {"other_work_cpus", otherWorkCpus(run)},
        {"disk_read_mib", static_cast<double>(run.costs.diskReadBytes) / (1 << 20)},
        {"ticks", static_cast<qint64>(run.gapsMs.size())},
        {"longest_stall_ms", maximum(run.gapsMs)},
        {"stall_p50_ms", percentile(run.gapsMs, 0.5)},
        {"stall_p99_ms", percentile(run.gapsMs, 0.99)},
        {"stall_p999_ms", percentile(run.gapsMs, 0.999)},
        {"stalls_over_16ms", countOver(run.gapsMs, 16)},
        {"stalls_over_50ms", countOver(run.gapsMs, StallTargetMs)},
        {"longest_stall_at_s", run.longestStallAtMs / 1000},
        {"longest_stall_status", run.longestStallStatus},
        {"inputs", static_cast<qint64>(run.inputMs.size())},
        {"input_p50_ms", percentile(run.inputMs, 0.5)},
        {"input_p99_ms", percentile(run.inputMs, 0.99)},
        {"input_max_ms", maximum(run.inputMs)},
        {"peak_pending_deliveries", static_cast<qint64>(run.peakPending)},
        {"deliveries_posted", static_cast<qint64>(run.posted)},
        {"summary", run.summary},
        {"summary_right", right},
    };
}

// The figures over a configuration's runs: the worst of each run's stalls and backlog, the
// medians of the rest.
QJsonObject configSummary(const QJsonArray& runs) {
    const auto values = [&](const char* key) {
        std::vector<double> out;
        for (const auto& run : runs)
            out.push_back(run.toObject().value(QLatin1String(key)).toDouble());
        return out;
    };
    bool allRight = true;
    for (const auto& run : runs) allRight &= run.toObject().value("summary_right").toBool();
    const double longest = maximum(values("longest_stall_ms"));
    const double peak = maximum(values("peak_pending_deliveries"));
    return QJsonObject{
        {"runs", runs.size()},
        {"wall_s", median(values("wall_s"))},
        {"window_busy_share", median(values("window_busy_share"))},
        {"other_work_cpus", median(values("other_work_cpus"))},
        {"disk_read_mib", maximum(values("disk_read_mib"))},
        {"longest_stall_ms", longest},
        {"stall_p99_ms", maximum(values("stall_p99_ms"))},
        {"stalls_over_50ms", maximum(values("stalls_over_50ms"))},
        {"input_p99_ms", maximum(values("input_p99_ms"))},
        {"input_max_ms", maximum(values("input_max_ms"))},
        {"peak_pending_deliveries", peak},
        {"deliveries_posted", median(values("deliveries_posted"))},
        {"summary_right", allRight},
        {"stall_target_met", longest <= StallTargetMs},
        {"pending_target_met", peak <= PendingBound},
    };
}

QString displayName(const QString& platform) {
    return platform == u"xcb" ? QStringLiteral("X (Xvfb)") : platform;
}

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

QString tableHeader() {
    return QStringLiteral(
        "| display | CPUs | other work (CPUs) | scan wall (s) | window thread busy | read from "
        "disk (MiB) | "
        "longest stall (ms) | stall p99 (ms) | input latency p99 / max (ms) | peak pending "
        "deliveries | deliveries posted | summary right |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
}

QString tableRow(const QJsonObject& config) {
    const QJsonObject s = config.value("summary").toObject();
    const auto number = [&](const char* key, int decimals) {
        return fixed(s.value(QLatin1String(key)).toDouble(), decimals);
    };
    return QStringLiteral("| %1 | %2 | %3 | %4 | %5 % | %6 | %7 | %8 | %9 / %10 | %11 | %12 | "
                          "%13 |\n")
        .arg(displayName(config.value("platform").toString()))
        .arg(config.value("cpus").toInt())
        .arg(number("other_work_cpus", 2))
        .arg(number("wall_s", 2))
        .arg(fixed(100 * s.value("window_busy_share").toDouble(), 0))
        .arg(number("disk_read_mib", 1), number("longest_stall_ms", 1), number("stall_p99_ms", 2),
             number("input_p99_ms", 2), number("input_max_ms", 1),
             number("peak_pending_deliveries", 0), number("deliveries_posted", 0))
        .arg(s.value("summary_right").toBool() ? "yes" : "NO");
}

QString markdown(const QJsonObject& report) {
    QString md = tableHeader();
    bool stallMet = true, pendingMet = true;
    for (const auto& value : report.value("configs").toArray()) {
        md += tableRow(value.toObject());
        const QJsonObject s = value.toObject().value("summary").toObject();
        stallMet &= s.value("stall_target_met").toBool();
        pendingMet &= s.value("pending_target_met").toBool();
    }
    md += QStringLiteral(
              "\nTree `%1`: %2 files. Each of the runs is a new window (the program's worker, "
              "at idle priority) scanning after %3 warm-up run(s); the figures are from the "
              "click on Scan until the summary is shown (stalls and input latency also for 0.25 s "
              "after, while the table is painted): the medians of the runs for wall time "
              "and the share of it the window's thread spent on a CPU, the worst run's for the "
              "rest. Read from disk: the process's read_bytes, 0 when the page cache was warm. "
              "Other work: how many of the run's CPUs other processes (the X server among them) "
              "kept busy, "
              "on average. Stall: a 1 ms precise "
              "timer's delay beyond its interval on the window's thread; input latency: a key "
              "press posted to the folder field every 10 ms from another thread until it "
              "arrives; pending deliveries: read-out calls queued and not yet run, at most at "
              "once.\n")
              .arg(report.value("tree").toString())
              .arg(QLocale(QLocale::English).toString(report.value("files").toInteger()))
              .arg(report.value("warmups").toInt());
    md += QStringLiteral("\nTargets: no stall over %1 ms — %2; pending deliveries at most %3 — "
                         "%4.\n")
              .arg(StallTargetMs)
              .arg(stallMet ? "met" : "NOT met")
              .arg(PendingBound)
              .arg(pendingMet ? "met" : "NOT met");
    return md;
}

// Adds this configuration to the tree's report, replacing an older one of the same display
// and CPU count.
QJsonObject mergedReport(const QString& jsonPath, const Options& options, qint64 files,
                         const QJsonObject& config) {
    QJsonObject report;
    QFile old(jsonPath);
    if (old.open(QIODevice::ReadOnly)) report = QJsonDocument::fromJson(old.readAll()).object();
    if (report.value("files").toInteger() != files) report = {};
    QJsonArray configs;
    for (const auto& value : report.value("configs").toArray()) {
        const QJsonObject other = value.toObject();
        if (other.value("platform") != config.value("platform") ||
            other.value("cpus") != config.value("cpus"))
            configs.append(other);
    }
    configs.append(config);
    std::vector<QJsonObject> sorted;
    for (const auto& value : configs) sorted.push_back(value.toObject());
    std::sort(sorted.begin(), sorted.end(), [](const QJsonObject& a, const QJsonObject& b) {
        const QString pa = a.value("platform").toString(), pb = b.value("platform").toString();
        return pa != pb ? pa < pb : a.value("cpus").toInt() > b.value("cpus").toInt();
    });
    configs = {};
    for (const auto& c : sorted) configs.append(c);
    report["tree"] = options.name;
    report["files"] = files;
    report["warmups"] = options.warmups;
    report["configs"] = configs;
    return report;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void printRun(const char* kind, int number, const RunResult& run, bool right) {
    std::printf("%s %d: %.2f s, window busy %.0f %%, %.1f MiB from disk, other work %.2f CPUs, "
                "longest stall %.1f ms (at "
                "%.2f s, status \"%s\"), "
                "input p99 %.2f ms, peak pending %lld, posted %llu, summary %s\n",
                kind, number, run.wallMs / 1000, 100 * run.costs.windowCpuS / (run.wallMs / 1000),
                static_cast<double>(run.costs.diskReadBytes) / (1 << 20), otherWorkCpus(run),
                maximum(run.gapsMs), run.longestStallAtMs / 1000,
                run.longestStallStatus.toUtf8().constData(), percentile(run.inputMs, 0.99),
                static_cast<long long>(run.peakPending),
                static_cast<unsigned long long>(run.posted), right ? "right" : "WRONG");
    std::fflush(stdout);
}

int probe(const Options& options) {
    const std::optional<Expected> expected = readManifest(options.manifest);
    QJsonArray runs;
    const double load = loadAverage();
    for (int i = 0; i < options.warmups + options.runs; ++i) {
        const RunResult run = ScanProbe(options.tree).run();
        const bool right = summaryRight(run.summary, expected);
        const bool warmup = i < options.warmups;
        printRun(warmup ? "warm-up" : "run", warmup ? i + 1 : i - options.warmups + 1, run, right);
        if (!warmup) runs.append(runJson(run, right));
    }
    const QJsonObject config{{"platform", QGuiApplication::platformName()},
                             {"cpus", availableCpus()},
                             {"load", load},
                             {"summary", configSummary(runs)},
                             {"runs", runs}};
    QDir().mkpath(options.outDir);
    const QString base = QDir(options.outDir).filePath(QStringLiteral("window-") + options.name);
    const QJsonObject report =
        mergedReport(base + ".json", options, expected ? expected->files : 0, config);
    writeFile(base + ".json", QJsonDocument(report).toJson());
    writeFile(base + ".md", markdown(report).toUtf8());
    std::printf("\n%s%s", tableHeader().toUtf8().constData(),
                tableRow(config).toUtf8().constData());
    std::printf("written: %s.json, %s.md\n", qPrintable(base), qPrintable(base));
    return config.value("summary").toObject().value("summary_right").toBool() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv); // takes Qt's own options out of argv
    try {
        return probe(parseOptions(application.arguments()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "window_probe: %s\n", error.what());
        return 1;
    }
}
