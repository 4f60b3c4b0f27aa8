/*
 * Pins down how a notice's HTML fragment becomes plain text, a link and a list of background
 * colour tokens, and how one such token becomes RGBA numbers. The parser cases go from a single
 * fragment to whole lists with their limit of one hundred notices, then to the helpers for
 * entities, colours and links. Most slots are table-driven, with a _data slot supplying the rows
 * for the slot of the same name. The last table repeats small units up to about a million
 * characters and checks the answers, which ties the results to scans that stay fast on large
 * input.
 */
#include "MenuBar/State/MBNotice.h"
#include "MenuBar/State/MBNoticeColorParser.h"

#include "TestEnvironment.h"

#include <QtTest>

// addColumn and QFETCH carry cells through QVariant, which needs these optional types declared as
// metatypes.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<MBNoticeRGBA>)

class TestMBNotice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void parseAll_dropsEmptyAndShortcutNotices();
    void parseAll_manyNotices_readsTheFirstHundred_data();
    void parseAll_manyNotices_readsTheFirstHundred();
    void decodeEntities_data();
    void decodeEntities();
    void backgroundColors_data();
    void backgroundColors();
    void externalURL_data();
    void externalURL();
    void colorParser_data();
    void colorParser();
    void hostileInput_data();
    void hostileInput();
};

// An empty text cell means that no notice at all is expected; parse() then returns before it looks
// at the link cell.
void TestMBNotice::parse_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("link");

    const std::optional<QString> none;
    auto some = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
    QTest::newRow("plain") << "  hello  "
                           << "hello" << none;
    // A link alone does not make a notice: once the tags are gone there is no text left to show.
    QTest::newRow("only tags, with a link") << "<a href='https://x.example'><span></span><br/></a>"
                                            << "" << none;
    // The first href has no quotes and is passed over, so the link comes from the second tag,
    // while the text of all three is kept.
    QTest::newRow("first quoted href wins")
        << "<a href=x.example>one</a><a href=\"https://a.example\">two</a><a href='https://b.example'>3</a>"
        << "onetwo3" << some("https://a.example");
    // The hyphen in data-href is a word boundary, so the href part of that name already matches
    // and its value wins.
    QTest::newRow("word boundary before href")
        << "<a data-href='https://first.example' href='https://second.example'>t</a>"
        << "t" << some("https://first.example");
    QTest::newRow("abbr is no link") << "<abbr href='https://x.example'>t</abbr>"
                                     << "t" << none;
    QTest::newRow("href outside the a tag") << "<a title='x'>t</a> href='https://x.example'"
                                            << "t href='https://x.example'" << none;
    // The link is read up to the closing quote, past the >, but removing tags stops at the first
    // >. What follows it, b">t, is therefore left in the text.
    QTest::newRow("href value holds >") << "<A HREF = \"https://x.example/?a>b\">t</A>"
                                        << "b\">t" << some("https://x.example/?a>b");
    QTest::newRow("placeholder href") << "<a href='%s'>t</a>"
                                      << "t" << none;
    QTest::newRow("blank href") << "<a href='  '>t</a>"
                                << "t" << none;
    // Entities are decoded in the text only; the link keeps its &amp; as written.
    QTest::newRow("link keeps &amp;") << "<a href='https://x.example/?a=1&amp;b=2'>t</a>"
                                      << "t" << some("https://x.example/?a=1&amp;b=2");
    QTest::newRow("blocks joined by a space") << "<p>one</p><p>two</p>"
                                              << "one two" << none;
    QTest::newRow("inline tags join") << "<b>one</b><b>two</b>"
                                      << "onetwo" << none;
    // A break and a closing h3 leave a space, whatever their case and inner blanks. There is no h7
    // heading, so that tag vanishes like an inline one and c and d join.
    QTest::newRow("break and heading") << "a<BR >b</h3 >c</h7>d"
                                       << "a b cd" << none;
    QTest::newRow("two nbsp") << "one&nbsp;&nbsp;two"
                              << "one two" << none;
    // Tags have to be stripped before entities are decoded. In the other order the decoded <b>
    // would be removed as markup.
    QTest::newRow("escaped tag stays") << "&lt;b&gt;bold&lt;/b&gt;"
                                       << "<b>bold</b>" << none;
    QTest::newRow("lone < stays") << "a < b"
                                  << "a < b" << none;
    // A tag runs from the first < to the next >, so <x<y> goes as one piece. The row above has no
    // > at all and keeps its <.
    QTest::newRow("tag spanning <") << "a<x<y>b"
                                    << "ab" << none;
    // Only the lower-case form is a placeholder; %S is ordinary text.
    QTest::newRow("%s removed") << "50%s off %S"
                                << "50 off %S" << none;
    // U+3000, the ideographic space, collapses together with the ASCII white space.
    QTest::newRow("white space collapsed") << "a\n\t\u3000 b"
                                           << "a b" << none;
}

void TestMBNotice::parse()
{
    QFETCH(QString, fragment);
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, link);
    const std::optional<MBNoticeItem> item = MBNoticeParser::parse(fragment);
    if (text.isEmpty()) {
        QVERIFY(!item);
        return;
    }
    // QVERIFY returns from the slot when it fails, so the lines below never dereference an empty
    // optional.
    QVERIFY(item);
    QCOMPARE(item->text, text);
    QCOMPARE(item->link, link);
    // The raw HTML keeps its markup and entities and loses only the white space around it.
    QCOMPARE(item->rawHTML, fragment.trimmed());
}

void TestMBNotice::parseAll_dropsEmptyAndShortcutNotices()
{
    QCOMPARE(MBNoticeParser::parseAll({}), QList<MBNoticeItem>());
    // Six fragments go in. The two blank ones and the shortcut link give nothing, so three notices
    // remain, in their original order.
    const QStringList fragments { "", "  \n", "<a href='__SHORTCUTS__'>s</a>", "b", "<i>b</i>", "b" };
    const QList<MBNoticeItem> items = MBNoticeParser::parseAll(fragments);
    QCOMPARE(items.size(), 3);
    // Duplicates are kept: the first and the last "b" both come through and compare equal.
    QCOMPARE(items[0], items[2]);
    QVERIFY(items[0] != items[1]); // the fragment takes part in equality
    // parse() alone still returns the shortcut notice, marked as such; leaving it out is the work
    // of parseAll().
    QVERIFY(MBNoticeParser::parse(fragments[2])->isShortcutPlaceholder());
}

void TestMBNotice::parseAll_manyNotices_readsTheFirstHundred_data()
{
    QTest::addColumn<QStringList>("fragments");
    // The number of fragments left after the hundredth notice was found, not the number of notices
    // lost.
    QTest::addColumn<qsizetype>("unread");

    // With an extra fragment the list alternates extra and notice. 150 notices make 300 fragments,
    // the hundredth notice is number 200, and 100 stay unread.
    const auto notices = [](int count, const QString &extra = QString()) {
        QStringList fragments;
        for (int i = 0; i < count; ++i)
            fragments << extra << QStringLiteral("<b>n%1</b>").arg(i);
        // Without an extra, an empty string was put before every notice. Taking these out makes
        // the list exactly count fragments long, which the unread numbers rely on.
        fragments.removeAll(QString());
        return fragments;
    };
    QTest::newRow("exactly the most") << notices(100) << qsizetype(0);
    QTest::newRow("one more") << notices(101) << qsizetype(1);
    QTest::newRow("100,000") << notices(100000) << qsizetype(99900);
    // Fragments that give no notice are read but do not count.
    QTest::newRow("placeholders between")
        << notices(150, QStringLiteral("<a href='__SHORTCUTS__'>s</a>")) << qsizetype(100);
}

void TestMBNotice::parseAll_manyNotices_readsTheFirstHundred()
{
    QFETCH(QStringList, fragments);
    QFETCH(qsizetype, unread);
    // No row expects -1, so a call that leaves the counter unwritten fails the last comparison.
    qsizetype left = -1;
    const QList<MBNoticeItem> items = MBNoticeParser::parseAll(fragments, &left);
    QCOMPARE(items.size(), MBNoticeParser::kMaxNotices);
    QCOMPARE(items.first().text, QStringLiteral("n0"));
    QCOMPARE(items.last().text, QStringLiteral("n99"));
    QCOMPARE(left, unread);
}

void TestMBNotice::decodeEntities_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("named") << "&lt;&gt;&quot;&#39;&apos;&nbsp;&amp;"
                           << "<>\"'' &";
    // What decoding yields is not decoded again as a named entity: &amp;lt; stops at &lt;. This
    // holds if &amp; is handled after the other names.
    QTest::newRow("escaped entity decodes once") << "&amp;lt; &amp;amp;"
                                                 << "&lt; &amp;";
    // Numeric references behave differently: the & that comes out of &amp; joins #65; to form a
    // new reference, which is decoded to A.
    QTest::newRow("escaped numeric decodes through") << "&amp;#65;"
                                                     << "A";
    QTest::newRow("other case and unknown stay") << "&LT; &copy;"
                                                 << "&LT; &copy;";
    // 1F600 lies above FFFF, so it takes two UTF-16 units in the QString.
    QTest::newRow("hex either x") << "&#x41;&#X42;&#x1F600;"
                                  << "AB\U0001F600";
    QTest::newRow("decimal") << "&#67;&#0000068;"
                             << "CD";
    // 55296 is D800 in decimal. A lone surrogate is no character, so the whole reference
    // disappears, semicolon included.
    QTest::newRow("surrogate removed") << "a&#xD800;b&#55296;c"
                                       << "abc";
    QTest::newRow("above 10FFFF removed") << "a&#x110000;b&#1114112;c"
                                          << "abc";
    // 4294967296 is 2^32 and would wrap to 0 in 32 bits, and hex 100000041 would wrap to 41, the
    // letter A. The value has to be checked for range without such wrapping.
    QTest::newRow("beyond 32 bits removed") << "a&#4294967296;b&#x100000041;c&#99999999999999999999999;d"
                                            << "abcd";
    // Without digits, without the semicolon or with a digit outside the base, the text is no
    // reference and stays as it is.
    QTest::newRow("not references") << "&#x;&#;&#12&#xZ1;"
                                    << "&#x;&#;&#12&#xZ1;";
}

void TestMBNotice::decodeEntities()
{
    QFETCH(QString, input);
    QFETCH(QString, decoded);
    QCOMPARE(MBNoticeParser::decodeEntities(input), decoded);
}

void TestMBNotice::backgroundColors_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("colors");

    QTest::newRow("gradient") << "<a style='background:linear-gradient(135deg,#a855f7,#7C3AED);'>x</a>"
                              << QStringList { "#a855f7", "#7C3AED" };
    // The brackets of rgba() sit inside those of the gradient, so the first closing bracket must
    // not end the gradient, nor may the inner commas split the colour.
    QTest::newRow("gradient with rgba") << "<a style='background: linear-gradient (to right, rgba(1, 2, 3, .5), #fff)'>"
                                        << QStringList { "rgba(1, 2, 3, .5)", "#fff" };
    // A gradient without colour tokens falls back to the first background declaration. Here that
    // is the gradient itself, so the later #123456 is not reached. The next row has the plain
    // colour first and finds it.
    QTest::newRow("gradient of names falls back")
        << "<a style='background:linear-gradient(red,blue);background-color:#123456'>x</a>" << QStringList {};
    QTest::newRow("gradient of names, then a colour")
        << "<a style='color:#fff;background-color: #14b8a6 ;background:linear-gradient(red,blue)'>"
        << QStringList { "#14b8a6" };
    QTest::newRow("text colour only") << "<span style='color:#ffffff'>x</span>" << QStringList {};
    // Nine hex digits, a non-hex letter and an unclosed bracket are refused. The search is looser
    // than MBNoticeColorParser, though: #abcd, #12345678 and a blank before the bracket pass here,
    // while the colour parser turns such tokens down.
    QTest::newRow("token shapes") << "<a style=\"background: #abcd #abcdefabc #abz #12345678 RGB (1,2,3) rgb(4,5,6\">"
                                  << QStringList { "#abcd", "#12345678", "RGB (1,2,3)" };
    // The blank declaration counts as the first one, so the search ends there and does not go on
    // to #fff.
    QTest::newRow("blank value") << "<a style='background: ;background-color:#fff'>" << QStringList {};
    QTest::newRow("unclosed rgb") << "<a style='background:rgb(1,2,3'>" << QStringList {};
}

void TestMBNotice::backgroundColors()
{
    QFETCH(QString, html);
    QFETCH(QStringList, colors);
    QCOMPARE(MBNoticeParser::backgroundColors(html), colors);
}

// Of these links only http, https and mailto may be opened. A link without a scheme is refused
// too; no default scheme is added.
void TestMBNotice::externalURL_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("https") << "https://x.example/a" << true;
    QTest::newRow("capital scheme") << "HTTP://x.example" << true;
    QTest::newRow("mailto") << "mailto:help@x.example" << true;
    QTest::newRow("bare host") << "x.example" << false;
    QTest::newRow("relative") << "/news" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    // The blank makes the host invalid, so an allowed scheme is not enough by itself.
    QTest::newRow("space in host") << "https://x .example" << false;
}

void TestMBNotice::externalURL()
{
    QFETCH(QString, link);
    QFETCH(bool, allowed);
    const MBNoticeItem item { QStringLiteral("t"), link, {}, QStringLiteral("t") };
    QCOMPARE(item.externalURL().has_value(), allowed);
    if (allowed)
        QCOMPARE(item.externalURL()->scheme().toLower(), QUrl(link).scheme().toLower());
}

void TestMBNotice::colorParser_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<std::optional<MBNoticeRGBA>>("color");

    const std::optional<MBNoticeRGBA> none;
    // Takes channels from 0 to 255 and scales them to 0 to 1, as the parser does: 0xaa is 170 and
    // becomes about 0.667. Alpha is passed on unscaled.
    auto rgba = [](double r, double g, double b, double a = 1) {
        return std::optional<MBNoticeRGBA>(MBNoticeRGBA { r / 255, g / 255, b / 255, a });
    };
    // Each digit is doubled, so A1f reads as aa, 11, ff. Blanks around the token are ignored.
    QTest::newRow("three digits") << " #A1f " << rgba(0xaa, 0x11, 0xff);
    QTest::newRow("six digits") << "#aa11FF" << rgba(0xaa, 0x11, 0xff);
    QTest::newRow("four digits") << "#abcd" << none;
    QTest::newRow("eight digits") << "#abcdef12" << none;
    QTest::newRow("hash alone") << "#" << none;
    // Both this and the next token have six characters after the hash, and QString's number
    // conversion accepts a sign or a 0x prefix in base 16. The digits therefore need a check of
    // their own.
    QTest::newRow("hex with sign") << "#+12345" << none;
    QTest::newRow("hex with 0x") << "#0x1234" << none;
    QTest::newRow("rgb") << "rgb(255, 127.5,0)" << rgba(255, 127.5, 0);
    // Alpha is not clamped: 2 stays 2 and is left for the user of the colour to deal with.
    QTest::newRow("rgba alpha 2") << "RGBA(1,2,3,2)" << rgba(1, 2, 3, 2);
    QTest::newRow("rgb with fourth") << "rgb(1,2,3,0.5)" << rgba(1, 2, 3, 0.5);
    // An alpha that cannot be read counts as 1, while an unreadable channel, as in the next row,
    // refuses the whole colour.
    QTest::newRow("percent alpha") << "rgba(1,2,3,50%)" << rgba(1, 2, 3);
    QTest::newRow("percent channel") << "rgb(50%,2,3)" << none;
    QTest::newRow("space before paren") << "rgb (1,2,3)" << none;
    QTest::newRow("out of range") << "rgb(256,0,0)" << none;
    QTest::newRow("negative") << "rgb(-1,0,0)" << none;
    QTest::newRow("two pieces") << "rgb(1,,2)" << none;
    QTest::newRow("tabs trimmed") << "rgb(\t1 ,2,3\t)" << rgba(1, 2, 3);
    QTest::newRow("nan") << "rgb(nan,0,0)" << none;
    QTest::newRow("inf alpha") << "rgba(0,0,0,inf)" << rgba(0, 0, 0);
    QTest::newRow("huge alpha") << "rgba(0,0,0,1e999)" << rgba(0, 0, 0);
    QTest::newRow("hex number") << "rgb(0x10,0,0)" << none;
    QTest::newRow("name") << "red" << none;
    QTest::newRow("hsl") << "hsl(0,0%,0%)" << none;
}

void TestMBNotice::colorParser()
{
    QFETCH(QString, token);
    QFETCH(std::optional<MBNoticeRGBA>, color);
    QCOMPARE(MBNoticeColorParser::parse(token), color);
}

// Each of these would take a backtracking reader minutes at this size; every answer is checked so
// the scan cannot be skipped.
void TestMBNotice::hostileInput_data()
{
    QTest::addColumn<QString>("unit");
    // What one unit leaves in the text. Units without a closing > are no tags and stay, whole tags
    // leave nothing, and the five blanks in the last row collapse to one.
    QTest::addColumn<QString>("textUnit");

    QTest::newRow("open brackets") << "<"
                                   << "<";
    QTest::newRow("link starts") << "<a href='"
                                 << "<a href='";
    QTest::newRow("link starts, double quote") << "<a x href=\""
                                               << "<a x href=\"";
    QTest::newRow("whole tags") << "<a href=\"x\">"
                                << "";
    QTest::newRow("references") << "&#x1111111"
                                << "&#x1111111";
    QTest::newRow("gradients") << "linear-gradient((x)"
                               << "linear-gradient((x)";
    QTest::newRow("backgrounds") << "background-color :"
                                 << "background-color :";
    QTest::newRow("colour calls") << "rgba(#12"
                                  << "rgba(#12";
    QTest::newRow("breaks") << "<br     /"
                            << "<br /";
}

// 1 MiB of each: a backtracking reader would take minutes here. The answers are checked, so the
// scan cannot be skipped.
void TestMBNotice::hostileInput()
{
    QFETCH(QString, unit);
    QFETCH(QString, textUnit);
    // Whole units only, so the fragment has at most 2^20 characters: a unit of nine is repeated
    // 116508 times.
    const qsizetype count = (qsizetype(1) << 20) / unit.size();
    const QString fragment = unit.repeated(count);
    const std::optional<MBNoticeItem> item = MBNoticeParser::parse(fragment);
    // A missing notice is compared as empty text, which is the right answer for the row of whole
    // tags.
    QCOMPARE(item ? item->text : QString(), textUnit.repeated(count).trimmed());
    QCOMPARE(MBNoticeColorParser::parse(fragment).has_value(), false);
}

VERDANE_TEST_MAIN(TestMBNotice)
#include "tst_mbnotice.moc"
