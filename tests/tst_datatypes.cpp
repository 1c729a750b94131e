// The primitive data types: the values of each type and version that are
// right, those that are not with what is said of them, and no allocation
// for a value that is right.

#include "datatypes.h"

#include <QTest>

#include <cstdlib>
#include <new>
#include <string>

// Every allocation of the test's thread is counted while counting is on,
// so that a check that builds a string for a right value is seen.
namespace {
thread_local bool counting = false;
thread_local long allocations = 0;
} // namespace

void* operator new(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

QByteArray said(const QByteArray& type, const QByteArray& value, const QByteArray& version)
{
    return QByteArray::fromStdString(
        primitiveProblem(std::string_view(type.constData(), std::size_t(type.size())),
                         std::string_view(value.constData(), std::size_t(value.size())),
                         std::string_view(version.constData(), std::size_t(version.size()))));
}

void good(const char* type, const char* value, const char* version, const char* why)
{
    QTest::addRow("%s %s in %s: %s", type, value, version, why)
        << QByteArray(type) << QByteArray(value) << QByteArray(version);
}

void bad(const char* type, const char* value, const char* version, const char* text)
{
    QTest::addRow("%s %s in %s", type, value, version)
        << QByteArray(type) << QByteArray(value) << QByteArray(version) << QByteArray(text);
}

} // namespace

class TestDataTypes : public QObject {
    Q_OBJECT
private slots:
    void rightValues_data();
    void rightValues();
    void wrongValues_data();
    void wrongValues();
    void longValueShownShort();
};

void TestDataTypes::rightValues_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("version");

    good("NM", "0", "2.5.1", "zero");
    good("NM", "-12", "2.5.1", "a minus sign");
    good("NM", "+12", "2.5.1", "a plus sign");
    good("NM", "007", "2.5.1", "leading zeros");
    good("NM", "12.50", "2.5.1", "a fraction");
    good("NM", ".5", "2.5.1", "no digit before the point");
    good("NM", "5.", "2.5.1", "no digit after the point");
    good("NM", "-.5", "2.5.1", "a sign and the point first");
    good("SI", "0", "2.5.1", "zero");
    good("SI", "0012", "2.5.1", "leading zeros");

    good("DT", "2026", "2.5.1", "a year");
    good("DT", "202601", "2.5.1", "a month");
    good("DT", "20260131", "2.5.1", "the last of January");
    good("DT", "20240229", "2.5.1", "a leap day");
    good("DT", "20000229", "2.5.1", "a leap day of a year divisible by 400");
    good("DT", "24000229", "2.5.1", "2400 is a leap year");
    good("DT", "19000228", "2.5.1", "the last of February 1900");
    good("DT", "2026", "2.3", "a year from 2.3 on");
    good("DT", "202601", "2.4", "a month in 2.4");
    good("DT", "20260115", "2.2", "a whole date before 2.3");
    good("DT", "2026", "2.8", "a later version takes the latest form");
    good("DT", "2026", "", "no version takes the latest form");

    good("TM", "13", "2.5.1", "an hour");
    good("TM", "0000", "2.5.1", "midnight");
    good("TM", "133059", "2.5.1", "seconds");
    good("TM", "235960", "2.5.1", "a leap second");
    good("TM", "133059.1", "2.5.1", "a tenth of a second");
    good("TM", "133059.1234", "2.5.1", "a ten-thousandth of a second");
    good("TM", "13-0500", "2.5.1", "an hour with its offset");
    good("TM", "235959+1400", "2.5.1", "the farthest offset east");
    good("TM", "1200-1200", "2.5.1", "the farthest offset west");
    good("TM", "1200+0545", "2.5.1", "an offset with minutes");
    good("TM", "1200-0000", "2.5.1", "UTC written with a minus");
    good("TM", "13", "2.3", "an hour from 2.3 on");
    good("TM", "1330", "2.2", "minutes before 2.3");
    good("TM", "133059.12+0100", "2.1", "a fraction and an offset in 2.1");

    good("DTM", "2026", "2.5.1", "a year");
    good("DTM", "202601+0100", "2.5.1", "a month with its offset");
    good("DTM", "2026011513", "2.5.1", "an hour");
    good("DTM", "202601151330", "2.5.1", "minutes");
    good("DTM", "20260115133059.1234+0100", "2.7", "every part");
    good("DTM", "20161231235960+0000", "2.6", "a leap second");
    good("DTM", "20240229000000", "2.5", "the start of a leap day");
    good("TS", "2026011513", "2.4", "an hour in 2.4, as its text says");
    good("TS", "2026", "2.3.1", "a year in 2.3.1");
    good("TS", "20260115", "2.2", "a date before 2.3");
    good("TS", "202601151330", "2.2", "minutes before 2.3");
    good("TS", "20260115133059.5-0500", "2.1", "every part in 2.1");

    good("NM", "", "2.5.1", "empty is no problem of type");
    good("DTM", "", "2.5.1", "empty is no problem of type");
    good("DT", "\"\"", "2.5.1", "the HL7 null");
    good("NM", "\"\"", "2.5.1", "the HL7 null");
    good("ST", "12,5", "2.5.1", "text");
    good("ID", "not a code", "2.5.1", "not checked here");
    good("IS", "?", "2.5.1", "not checked here");
    good("TX", "2026-01-15", "2.5.1", "text");
    good("FT", "\\.br\\", "2.5.1", "text");
    good("CWE", "a^b", "2.5.1", "a composite is checked by its components");
    good("dt", "2026-01-15", "2.5.1", "types are named in capitals");
}

void TestDataTypes::rightValues()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, version);
    const std::string_view typeText(type.constData(), std::size_t(type.size()));
    const std::string_view valueText(value.constData(), std::size_t(value.size()));
    const std::string_view versionText(version.constData(), std::size_t(version.size()));
    allocations = 0;
    counting = true;
    const std::string problem = primitiveProblem(typeText, valueText, versionText);
    counting = false;
    QCOMPARE(QByteArray::fromStdString(problem), QByteArray());
    QCOMPARE(allocations, 0L);
}

void TestDataTypes::wrongValues_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("text");

    bad("NM", "12,5", "2.5.1", "not a number: 12,5");
    bad("NM", "-", "2.5.1", "not a number: -");
    bad("NM", "+", "2.5.1", "not a number: +");
    bad("NM", ".", "2.5.1", "not a number: .");
    bad("NM", "-.", "2.5.1", "not a number: -.");
    bad("NM", "1e5", "2.5.1", "not a number: 1e5");
    bad("NM", " 12", "2.5.1", "not a number:  12");
    bad("NM", "12 ", "2.5.1", "not a number: 12 ");
    bad("NM", "1.2.3", "2.5.1", "not a number: 1.2.3");
    bad("NM", "--1", "2.5.1", "not a number: --1");
    bad("NM", "5-", "2.5.1", "not a number: 5-");
    bad("SI", "-1", "2.5.1", "not a non-negative integer: -1");
    bad("SI", "+1", "2.5.1", "not a non-negative integer: +1");
    bad("SI", "1.0", "2.5.1", "not a non-negative integer: 1.0");

    bad("DT", "2026-01-15", "2.5.1", "not a date YYYY[MM[DD]]: 2026-01-15");
    bad("DT", "202", "2.5.1", "not a date YYYY[MM[DD]]: 202");
    bad("DT", "2026011", "2.5.1", "not a date YYYY[MM[DD]]: 2026011");
    bad("DT", "202601151330", "2.5.1", "not a date YYYY[MM[DD]]: 202601151330");
    bad("DT", "20260115+0100", "2.5.1", "not a date YYYY[MM[DD]]: 20260115+0100");
    bad("DT", "20260230", "2.5.1", "no such day: 20260230");
    bad("DT", "20250229", "2.5.1", "no such day: 20250229");
    bad("DT", "19000229", "2.5.1", "no such day: 19000229");
    bad("DT", "20260431", "2.5.1", "no such day: 20260431");
    bad("DT", "20260100", "2.5.1", "no such day: 20260100");
    bad("DT", "202613", "2.5.1", "no such month: 202613");
    bad("DT", "20260015", "2.5.1", "no such month: 20260015");
    bad("DT", "202601", "2.2", "not a date YYYYMMDD: 202601");
    bad("DT", "2026", "2.1", "not a date YYYYMMDD: 2026");

    bad("TM", "1", "2.5.1", "not a time HH[MM[SS[.S[S[S[S]]]]]][+/-ZZZZ]: 1");
    bad("TM", "12:30", "2.5.1", "not a time HH[MM[SS[.S[S[S[S]]]]]][+/-ZZZZ]: 12:30");
    bad("TM", "1230.5", "2.5.1", "not a time HH[MM[SS[.S[S[S[S]]]]]][+/-ZZZZ]: 1230.5");
    bad("TM", "123059.12345", "2.5.1", "not a time HH[MM[SS[.S[S[S[S]]]]]][+/-ZZZZ]: 123059.12345");
    bad("TM", "123059.", "2.5.1", "not a time HH[MM[SS[.S[S[S[S]]]]]][+/-ZZZZ]: 123059.");
    bad("TM", "1230+01", "2.5.1", "not a time HH[MM[SS[.S[S[S[S]]]]]][+/-ZZZZ]: 1230+01");
    bad("TM", "1230+", "2.5.1", "not a time HH[MM[SS[.S[S[S[S]]]]]][+/-ZZZZ]: 1230+");
    bad("TM", "1230+0100Z", "2.5.1", "not a time HH[MM[SS[.S[S[S[S]]]]]][+/-ZZZZ]: 1230+0100Z");
    bad("TM", "2400", "2.5.1", "no such hour: 2400");
    bad("TM", "1260", "2.5.1", "no such minute: 1260");
    bad("TM", "123061", "2.5.1", "no such second: 123061");
    bad("TM", "1230+1401", "2.5.1", "no such offset from UTC: 1230+1401");
    bad("TM", "1230-1230", "2.5.1", "no such offset from UTC: 1230-1230");
    bad("TM", "1230+0160", "2.5.1", "no such offset from UTC: 1230+0160");
    bad("TM", "13", "2.2", "not a time HHMM[SS[.S[S[S[S]]]]][+/-ZZZZ]: 13");

    const char* stamp = "not a date and time YYYY[MM[DD[HH[MM[SS[.S[S[S[S]]]]]]]]][+/-ZZZZ]";
    const auto notStamp = [stamp](const char* value) { return std::string(stamp) + ": " + value; };
    bad("DTM", "202601151", "2.5.1", notStamp("202601151").c_str());
    bad("DTM", "20260115 1330", "2.5.1", notStamp("20260115 1330").c_str());
    bad("DTM", "202601151330.5", "2.5.1", notStamp("202601151330.5").c_str());
    bad("DTM", "20260115133059.12345", "2.5.1", notStamp("20260115133059.12345").c_str());
    bad("DTM", "-0500", "2.5.1", notStamp("-0500").c_str());
    bad("DTM", "2026-01-15T13:30", "2.7", notStamp("2026-01-15T13:30").c_str());
    bad("TS", "20260115133059.12345", "2.4", notStamp("20260115133059.12345").c_str());
    bad("DTM", "20260229", "2.5.1", "no such day: 20260229");
    bad("DTM", "2026011524", "2.5.1", "no such hour: 2026011524");
    bad("DTM", "20260115133059+1500", "2.5.1", "no such offset from UTC: 20260115133059+1500");
    bad("TS", "2026011513", "2.2",
        "not a date and time YYYYMMDD[HHMM[SS[.S[S[S[S]]]]]][+/-ZZZZ]: 2026011513");
    bad("TS", "2026", "2.1", "not a date and time YYYYMMDD[HHMM[SS[.S[S[S[S]]]]]][+/-ZZZZ]: 2026");
    bad("TS", "20261232", "2.2", "no such day: 20261232");
}

void TestDataTypes::wrongValues()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, text);
    QCOMPARE(said(type, value, version), text);
}

// A long wrong value is shown by its first 40 bytes, cut where a UTF-8
// character begins, so that the text stays short and whole.
void TestDataTypes::longValueShownShort()
{
    const QByteArray value = QByteArray(39, '1') + "\xc3\xa9" + QByteArray(1000, '2');
    QCOMPARE(said("NM", value, "2.5.1"), "not a number: " + QByteArray(39, '1') + "...");
    QCOMPARE(said("NM", QByteArray(40, 'x'), "2.5.1"), "not a number: " + QByteArray(40, 'x'));
}

QTEST_GUILESS_MAIN(TestDataTypes)
#include "tst_datatypes.moc"
