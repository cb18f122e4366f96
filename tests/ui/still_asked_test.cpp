// Answers from helper threads: only the latest question's answer is delivered, on the asker's
// thread and once; a cancel or the asker's end drops it, before or after it was posted. Each
// case joins its answering threads and drains the asker's queue before it looks, so that an
// answer that should have been dropped has had every chance to arrive.
#include "ui/still_asked.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <memory>
#include <thread>
#include <vector>

using namespace vellicor::ui;

namespace {

// What reached the asker: the questions' numbers, in order, and the threads they ran on.
struct Delivered {
    std::vector<int> answers;
    std::vector<QThread*> threads;
};

// Answers ticket with number on a thread of its own, and waits until it has.
void answerFromAThread(const StillAsked::Ticket& ticket, Delivered& delivered, int number) {
    std::thread([&] {
        ticket.answer([&delivered, number] {
            delivered.answers.push_back(number);
            delivered.threads.push_back(QThread::currentThread());
        });
    }).join();
}

void drain() {
    QCoreApplication::sendPostedEvents();
}

} // namespace

class StillAskedTest : public QObject {
    Q_OBJECT

private slots:
    void onlyTheLatestQuestionIsAnswered_data();
    void onlyTheLatestQuestionIsAnswered();
    void aCancelDropsTheAnswer_data();
    void aCancelDropsTheAnswer();
    void anAskerThatIsGoneGetsNothing_data();
    void anAskerThatIsGoneGetsNothing();
    void aQuestionIsAnsweredOnce();
};

void StillAskedTest::onlyTheLatestQuestionIsAnswered_data() {
    QTest::addColumn<bool>("earlierAnswersFirst");
    QTest::newRow("the earlier answer comes first") << true;
    QTest::newRow("the earlier answer comes last") << false;
}

void StillAskedTest::onlyTheLatestQuestionIsAnswered() {
    QFETCH(bool, earlierAnswersFirst);
    StillAsked asked;
    Delivered delivered;
    const StillAsked::Ticket first = asked.ask();
    const StillAsked::Ticket second = asked.ask();
    QVERIFY(asked.waiting());
    if (earlierAnswersFirst) answerFromAThread(first, delivered, 1);
    answerFromAThread(second, delivered, 2);
    if (!earlierAnswersFirst) answerFromAThread(first, delivered, 1);
    QVERIFY(delivered.answers.empty()); // nothing runs on the answering threads
    QVERIFY(asked.waiting());

    drain();
    QCOMPARE(delivered.answers, std::vector<int>{2});
    QCOMPARE(delivered.threads, std::vector<QThread*>{QThread::currentThread()});
    QVERIFY(!asked.waiting());
}

void StillAskedTest::aCancelDropsTheAnswer_data() {
    QTest::addColumn<bool>("cancelBeforeTheAnswer");
    QTest::newRow("cancelled, then answered") << true;
    QTest::newRow("answered and posted, then cancelled") << false;
}

void StillAskedTest::aCancelDropsTheAnswer() {
    QFETCH(bool, cancelBeforeTheAnswer);
    StillAsked asked;
    Delivered delivered;
    const StillAsked::Ticket ticket = asked.ask();
    if (cancelBeforeTheAnswer) asked.cancel();
    answerFromAThread(ticket, delivered, 1);
    if (!cancelBeforeTheAnswer) asked.cancel();
    QVERIFY(!asked.waiting());
    drain();
    QVERIFY(delivered.answers.empty());

    // The next question is answered as ever.
    answerFromAThread(asked.ask(), delivered, 2);
    drain();
    QCOMPARE(delivered.answers, std::vector<int>{2});
}

void StillAskedTest::anAskerThatIsGoneGetsNothing_data() {
    QTest::addColumn<bool>("postedBeforeItWent");
    QTest::newRow("answered and posted, then the asker goes") << true;
    QTest::newRow("the asker goes, then the answer comes") << false;
}

// The answer's own state is let go unrun either way: what it holds (here a counted token) is
// freed, and nothing of the asker is touched (the sanitizers see to that).
void StillAskedTest::anAskerThatIsGoneGetsNothing() {
    QFETCH(bool, postedBeforeItWent);
    auto asked = std::make_unique<StillAsked>();
    const StillAsked::Ticket ticket = asked->ask();
    const auto token = std::make_shared<int>(0);
    bool ran = false;
    const auto answer = [&] {
        std::thread([&ticket, &ran, held = token] {
            ticket.answer([&ran, held] { ran = true; });
        }).join();
    };
    if (postedBeforeItWent) answer();
    asked.reset();
    if (!postedBeforeItWent) answer();
    drain();
    QVERIFY(!ran);
    QCOMPARE(token.use_count(), 1);
}

void StillAskedTest::aQuestionIsAnsweredOnce() {
    StillAsked asked;
    Delivered delivered;
    const StillAsked::Ticket ticket = asked.ask();
    answerFromAThread(ticket, delivered, 1);
    answerFromAThread(ticket, delivered, 2);
    drain();
    QCOMPARE(delivered.answers, std::vector<int>{1});
    answerFromAThread(ticket, delivered, 3);
    drain();
    QCOMPARE(delivered.answers, std::vector<int>{1});
}

QTEST_GUILESS_MAIN(StillAskedTest)
#include "still_asked_test.moc"
