/*
 * Checks the OML parser, which reads and edits trees of (name)[class]{content} elements kept as
 * plain text in a string object, along with the helpers that unescape and format such text.
 * Lookups, element copies and edits run from tables: a row holds a document, a path and the
 * expected outcome, and one parameterized body builds the document, calls the parser and compares.
 * Edits change the string object in place, so their rows compare the complete document text and
 * also pin down how changed elements are written back. The format rows differ in that the call
 * runs while the table is built and the test body checks the stored outcome.
 */
#include "CPGOMLParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

using StrPtr = std::unique_ptr<IPGString, PGReleaser>;
using ParserPtr = std::unique_ptr<IPGOMLParser, PGReleaser>;

// The returned pointer owns the string and gives it back through PGReleaser. Parser calls borrow
// it with get(), and the editing ones change it in place.
StrPtr doc(const char *text) {
  return StrPtr(pgStringNew(text));
}

// The quotes keep an empty result apart from a missing one: empty text prints as '' and a null
// pointer as null without quotes. Comparing these strings also avoids handing a null to a text
// comparison.
std::string orNull(const char *s) {
  return s ? std::string("'") + s + "'" : "null";
}
std::string orNull(const StrPtr &s) {
  return s ? std::string("'") + s->Str() + "'" : "null";
}

class OmlTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no parser state passes from one table
  // row to the next.
  ParserPtr parser{pgOMLParserNew()};
};

// ---- Escapes ----

TEST_F(OmlTest, EncodeAndDecode) {
  // Each bracket or ampersand becomes an ampersand and a letter: ( gives &A, ) gives &B and &
  // itself gives &G.
  auto s = doc("a(b)&");
  parser->Encode(s.get());
  EXPECT_STREQ(s->Str(), "a&Ab&B&G");
  auto all = doc("&()[]{}");
  parser->Encode(all.get());
  EXPECT_STREQ(all->Str(), "&G&A&B&C&D&E&F");
  parser->Decode(all.get());
  EXPECT_STREQ(all->Str(), "&()[]{}");
  // &A is decoded, then &H has no meaning and ends the work. The valid &B after it therefore stays
  // escaped as well.
  auto stop = doc("x&Ay&Hz&B");
  parser->Decode(stop.get());
  EXPECT_STREQ(stop->Str(), "x(y&Hz&B") << "decoding stops at an escape it does not know";
  // An ampersand at the very end has no letter after it and is kept as it is.
  auto tail = doc("a&");
  parser->Decode(tail.get());
  EXPECT_STREQ(tail->Str(), "a&");
}

TEST_F(OmlTest, DecodeOfAVeryLongEscapedTextIsOnePass) {
  // Half a million escapes: one pass takes milliseconds, a pass per escape
  // (each shifting the rest of the text) would take hours.
  constexpr unsigned kEscapes = 1u << 19;
  std::string escaped, plain;
  for (unsigned i = 0; i < kEscapes; ++i) {
    // Half of the escapes decode to an ampersand, the character that starts an escape. A decoder
    // that read its own output again would see && after the first step and give a different text.
    escaped += i % 2 ? "&E" : "&G";
    plain += i % 2 ? '{' : '&';
  }
  CPGStringValue text(escaped.c_str());
  pgOMLUnescape(text);
  EXPECT_EQ(text.Length(), plain.size());
  EXPECT_TRUE(text.Equal(plain.c_str()));
}

// ---- Lookups ----

struct GetCase {
  const char *doc;
  enum Op { Name, Class, Content } op;
  // Dots step from parent to child, so A.B is the B inside A. An empty last step takes the first
  // child: "A." on kTree finds B. A path that starts with a newline names its own separator in the
  // next character, which lets "\n/x.y/z" reach an element whose name contains a dot. Names in
  // paths are written unescaped.
  const char *path;
  const char *expected;  // null: not found
  friend void PrintTo(const GetCase &c, std::ostream *os) {
    *os << c.doc << " op" << int(c.op) << " @" << c.path;
  }
};

// OmlTest supplies the parser and WithParamInterface the row, so the tests need no setup of their
// own.
class OmlGetTest : public OmlTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(OmlGetTest, Reads) {
  const auto &c = GetParam();
  auto s = doc(c.doc);
  const char *got = nullptr;
  switch (c.op) {
    case GetCase::Name:
      got = parser->GetName(s.get(), c.path);
      break;
    case GetCase::Class:
      got = parser->GetClass(s.get(), c.path);
      break;
    case GetCase::Content:
      got = parser->GetContent(s.get(), c.path);
      break;
  }
  EXPECT_EQ(orNull(got), orNull(c.expected));
  // The getters return unescaped text, so this guards against unescaping inside the document
  // itself.
  EXPECT_STREQ(s->Str(), c.doc) << "lookups never change the document";
}

// A holds two children, B with content 1 and C with content 2, and no element has a class part.
constexpr const char *kTree = "(A){(B){1}(C){2}}";

// An element whose content is child elements reads as empty text, so A in kTree gives "" and not
// its raw children. "A.." is not found because B, the first child, holds plain text. A broken
// document gives null even for the name: "(A){x" lacks its closing brace. Of two elements with the
// same name the first wins, so A.B in the doubled document gives 1. White space between elements
// is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, OmlGetTest,
    ::testing::Values(
        GetCase{kTree, GetCase::Content, "A.B", "1"}, GetCase{kTree, GetCase::Content, "A.C", "2"},
        GetCase{kTree, GetCase::Content, "A", ""}, GetCase{kTree, GetCase::Name, "", "A"},
        GetCase{kTree, GetCase::Name, "A.", "B"}, GetCase{kTree, GetCase::Name, "A..", nullptr},
        GetCase{kTree, GetCase::Content, "A.D", nullptr}, GetCase{kTree, GetCase::Content, "\n/A/B", "1"},
        GetCase{"(x.y){(z){v}}", GetCase::Content, "\n/x.y/z", "v"},
        GetCase{"(a&Ab)[c&Fd]{t&Gu}", GetCase::Name, "a(b", "a(b"},
        GetCase{"(a&Ab)[c&Fd]{t&Gu}", GetCase::Class, "a(b", "c}d"},
        GetCase{"(a&Ab)[c&Fd]{t&Gu}", GetCase::Content, "a(b", "t&u"},
        GetCase{"(A){x", GetCase::Name, "", nullptr}, GetCase{"(A){x", GetCase::Content, "A", nullptr},
        GetCase{"(A){x}", GetCase::Content, "A.B", nullptr}, GetCase{"(A)", GetCase::Content, "A.B", nullptr},
        GetCase{"(A)", GetCase::Content, "A", ""}, GetCase{"(A)(B)", GetCase::Name, "B", "B"},
        GetCase{"(A)[k]", GetCase::Class, "A", "k"}, GetCase{" (A) \n (B){b} ", GetCase::Content, "B", "b"},
        GetCase{"(A){(B){(C){deep}}}", GetCase::Content, "A.B.C", "deep"},
        GetCase{"(A){(B){1}}(A){(B){2}}", GetCase::Content, "A.B", "1"},
        GetCase{"(A)[c]{(B)[x]{1}}", GetCase::Class, "A", "c"}, GetCase{"", GetCase::Name, "", nullptr},
        GetCase{"((A)", GetCase::Name, "", nullptr}, GetCase{"(A]", GetCase::Name, "", nullptr}));

TEST_F(OmlTest, ResultsLiveInTheirOwnBuffers) {
  auto s = doc("(A)[k]{v}");
  // The three results are compared after the last call. If the getters shared one buffer, name and
  // cls would read v by then.
  const char *name = parser->GetName(s.get(), "A");
  const char *cls = parser->GetClass(s.get(), "A");
  const char *content = parser->GetContent(s.get(), "A");
  EXPECT_STREQ(name, "A");
  EXPECT_STREQ(cls, "k");
  EXPECT_STREQ(content, "v");
  EXPECT_EQ(parser->GetName(nullptr, "A"), nullptr);
  EXPECT_EQ(parser->GetName(s.get(), nullptr), nullptr);
}

struct EleCase {
  const char *doc;
  const char *path;
  // count is the largest number of elements to take, and skip the number passed over first,
  // starting from the element the path finds.
  unsigned int count, skip;
  const char *expected;
  friend void PrintTo(const EleCase &c, std::ostream *os) {
    *os << c.doc << " @" << c.path << " " << c.count << "/" << c.skip;
  }
};

class OmlGetEleTest : public OmlTest, public ::testing::WithParamInterface<EleCase> {};

TEST_P(OmlGetEleTest, TakesRawElements) {
  const auto &c = GetParam();
  auto s = doc(c.doc);
  // The result is a new string object that the caller owns, or null when no element was taken.
  StrPtr got(parser->GetEle(s.get(), c.path, c.count, c.skip));
  EXPECT_EQ(orNull(got), orNull(c.expected));
}

// On kTree, "A." with count 1 and skip 1 passes B and takes (C){2}, while count 16 takes the two
// that exist. A skip of 2 leaves nothing, and that gives null instead of an empty string, as a
// count of 0 does. The copied text stays raw: x&Ay keeps its escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, OmlGetEleTest,
    ::testing::Values(EleCase{kTree, "A.", 1, 1, "(C){2}"}, EleCase{kTree, "A.", 16, 0, "(B){1}(C){2}"},
                      EleCase{kTree, "A.", 1, 0, "(B){1}"}, EleCase{kTree, "A.", 1, 2, nullptr},
                      EleCase{kTree, "A.", 1, 3, nullptr}, EleCase{kTree, "A.C", 1, 0, "(C){2}"},
                      EleCase{kTree, "", 5, 0, kTree}, EleCase{kTree, "A.", 0, 0, nullptr},
                      EleCase{kTree, "Q", 1, 0, nullptr}, EleCase{"(A){x&Ay}", "", 1, 0, "(A){x&Ay}"}));

TEST_F(OmlTest, WalksChildrenOneByOne) {
  auto s = doc("(List){(R){a}(R){b}(R){c}}");
  StrPtr part(parser->GetEle(s.get(), "List.", 16, 0));
  ASSERT_TRUE(part);
  std::string seen;
  // The loop has no bound of its own and relies on GetEle returning null once the skip passes the
  // last element, here at i = 3.
  for (unsigned int i = 0;; ++i) {
    StrPtr one(parser->GetEle(part.get(), "", 1, i));
    if (!one) break;
    // The content is copied into seen at once, before the next round calls the parser again and
    // releases this element.
    seen += parser->GetContent(one.get(), "R");
  }
  EXPECT_EQ(seen, "abc");
}

// ---- Edits ----

struct EditCase {
  const char *doc;
  enum Op { SetName, SetClass, SetContent, Insert, Delete } op;
  const char *path;
  const char *value;    // name, class or content
  // An insert position counts siblings: 0 goes before the first, and a position past the last one
  // appends.
  unsigned int number;  // pos for insert; count for delete
  unsigned int ok;
  const char *expected;
  // A null value prints as a dash, because streaming a null character pointer is undefined.
  friend void PrintTo(const EditCase &c, std::ostream *os) {
    *os << c.doc << " op" << int(c.op) << " @" << c.path << " " << (c.value ? c.value : "-") << c.number;
  }
};

class OmlEditTest : public OmlTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(OmlEditTest, Edits) {
  const auto &c = GetParam();
  auto s = doc(c.doc);
  // The delete branch takes no result and leaves this at 1, so delete rows must expect 1 even
  // where the path finds nothing.
  unsigned int ok = 1;
  switch (c.op) {
    case EditCase::SetName:
      ok = parser->SetName(s.get(), c.path, c.value);
      break;
    case EditCase::SetClass:
      ok = parser->SetClass(s.get(), c.path, c.value);
      break;
    case EditCase::SetContent:
      ok = parser->SetConntent(s.get(), c.path, c.value);
      break;
    case EditCase::Insert:
      // The new element gets an empty class and content, so it appears as (N)[]{} in the expected
      // text.
      ok = parser->InsertEle(s.get(), c.path, c.number, c.value, "", "");
      break;
    case EditCase::Delete:
      parser->DeleteEle(s.get(), c.path, c.number, 0);
      break;
  }
  EXPECT_EQ(ok, c.ok);
  EXPECT_STREQ(s->Str(), c.expected);
}

// Setting the content or class writes a class part even if there was none: (A){x} becomes
// (A)[]{y}. Names and contents are escaped on the way in, so a}b is stored as a&Fb. Inserting
// under an element that holds plain text replaces that text, as x in (A){x} shows. A failed edit
// returns 0 and leaves the document as it was. Deleting with a count beyond the children removes
// them and keeps the empty parent, (A){}.
INSTANTIATE_TEST_SUITE_P(
    Cases, OmlEditTest,
    ::testing::Values(EditCase{"(A){x}", EditCase::SetContent, "A", "y", 0, 1, "(A)[]{y}"},
                      EditCase{"(A){x}", EditCase::SetContent, "A", "a}b", 0, 1, "(A)[]{a&Fb}"},
                      EditCase{"(A)[k]{x}", EditCase::SetName, "A", "N(1)", 0, 1, "(N&A1&B)[k]{x}"},
                      EditCase{"(A){x}", EditCase::SetClass, "A", "c", 0, 1, "(A)[c]{x}"},
                      EditCase{"(A)[c]{(B){1}}", EditCase::SetName, "A", "Z", 0, 1, "(Z)[c]{(B){1}}"},
                      EditCase{"(A){(B){1}}", EditCase::SetClass, "A", "k", 0, 1, "(A)[k]{(B){1}}"},
                      EditCase{kTree, EditCase::SetContent, "A.C", "3", 0, 1, "(A){(B){1}(C)[]{3}}"},
                      EditCase{"(A){x}", EditCase::SetContent, "B", "y", 0, 0, "(A){x}"},
                      EditCase{"(A){x", EditCase::SetContent, "A", "y", 0, 0, "(A){x"},
                      EditCase{"(A){(B){1}}", EditCase::Insert, "A.", "N", 1024, 1, "(A){(B){1}(N)[]{}}"},
                      EditCase{"(A){(B){1}}", EditCase::Insert, "A.", "N", 0, 1, "(A){(N)[]{}(B){1}}"},
                      EditCase{"(A){x}", EditCase::Insert, "A.", "N", 0, 1, "(A)[]{(N)[]{}}"},
                      EditCase{"", EditCase::Insert, "", "N", 0, 1, "(N)[]{}"},
                      EditCase{"(A){x}", EditCase::Insert, "", "N", 1, 1, "(A){x}(N)[]{}"},
                      EditCase{"(A){x}", EditCase::Insert, "A.Z", "N", 0, 0, "(A){x}"},
                      EditCase{"(A){x}", EditCase::Insert, "Q.", "N", 0, 0, "(A){x}"},
                      EditCase{"(A){x}", EditCase::Insert, "\n/A/", "a.b", 0, 1, "(A)[]{(a.b)[]{}}"},
                      EditCase{"(A){x}", EditCase::Insert, "\n/", "N", 0, 1, "(N)[]{}(A){x}"},
                      EditCase{"(A){x}", EditCase::Insert, "", "}{", 0, 1, "(&F&E)[]{}(A){x}"},
                      EditCase{kTree, EditCase::Delete, "A.B", nullptr, 1, 1, "(A){(C){2}}"},
                      EditCase{kTree, EditCase::Delete, "A.C", nullptr, 1, 1, "(A){(B){1}}"},
                      EditCase{kTree, EditCase::Delete, "A.B", nullptr, 0, 1, kTree},
                      EditCase{kTree, EditCase::Delete, "A.", nullptr, 99, 1, "(A){}"},
                      EditCase{kTree, EditCase::Delete, "Q", nullptr, 1, 1, kTree}));

TEST_F(OmlTest, DeleteSkipsBeforeRemoving) {
  auto s = doc("(A){(B){1}(C){2}(D){3}}");
  // The count comes before the skip: B is passed over and C removed.
  parser->DeleteEle(s.get(), "A.", 1, 1);
  EXPECT_STREQ(s->Str(), "(A){(B){1}(D){3}}");
  parser->DeleteEle(s.get(), "A.", 1, 5);
  EXPECT_STREQ(s->Str(), "(A){(B){1}(D){3}}") << "nothing is deleted when the skip runs out";
}

TEST_F(OmlTest, NewEleEscapesEveryPart) {
  StrPtr e(parser->NewEle("n(1)", "c[x]", "t{&}"));
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->Str(), "(n&A1&B)[c&Cx&D]{t&E&G&F}");
  // The path is given unescaped and still finds the stored name n&A1&B, and the content comes back
  // as it was put in.
  EXPECT_STREQ(parser->GetContent(e.get(), "n(1)"), "t{&}");
  EXPECT_EQ(parser->NewEle(nullptr, "", ""), nullptr);
}

// ---- The format helper ----

struct FormatCase {
  const char *name;
  unsigned int ok;
  // An owned copy, because the value that fmt formats into is gone when the test body runs.
  std::string got;
  const char *expected;
  friend void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }
};

// Each row has arguments of other types, which a single struct could not store, so the call is
// made here and the row keeps its outcome. A null expected text marks a call that must fail.
FormatCase fmt(const char *name, const char *expected, auto... args) {
  // The starting text shows whether a failed format leaves its output alone.
  CPGStringValue out("unchanged");
  const unsigned int ok = pgOMLFormat(out, args...);
  return FormatCase{name, ok, out.Str(), expected};
}

class PgOMLFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PgOMLFormatTest, Formats) {
  const auto &c = GetParam();
  EXPECT_EQ(c.ok, c.expected ? 1u : 0u);
  EXPECT_EQ(c.got, c.expected ? c.expected : "unchanged");
}

// Text arguments are escaped but the format's own brackets are not: "a)(x(" goes in as a&B&Ax&A,
// and a single ( through %c as &A. PGOmlRaw puts finished elements in without escaping. Widths pad
// with spaces, so 7 under %3d gives two spaces and 7. A null text counts as empty. Too few or too
// many arguments, an argument of the wrong type, a star width and a lone % at the end make the
// call return 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PgOMLFormatTest,
    ::testing::Values(
        fmt("numbers", "(Option){(Mode){5}}", "(Option){(Mode){%u}}", 5),
        fmt("escaped_text", "(PeerPath){a&B&Ax&A}(Offset){18446744073709551615}",
            "(PeerPath){%s}(Offset){%llu}", "a)(x(", ~0ULL),
        fmt("raw_oml", "(L){(R)[]{1}}", "(L){%s}", PGOmlRaw{"(R)[]{1}"}),
        fmt("value_type", "(N){a&Eb}", "(N){%s}", CPGStringValue("a{b")),
        fmt("widths", "(W){  7}(H){ff}(P){%}(S){ab }", "(W){%3d}(H){%lx}(P){%%}(S){%-3s}", 7, 255u, "ab"),
        fmt("negative", "(I){-3}", "(I){%d}", -3), fmt("double", "(D){1.50}", "(D){%.2f}", 1.5),
        fmt("char_escaped", "(C){&A}", "(C){%c}", '('),
        fmt("null_text", "(T){}", "(T){%s}", (const char *)nullptr),
        fmt("missing_arg", nullptr, "(A){%s}(B){%s}", "x"), fmt("surplus_arg", nullptr, "(A){%u}", 1, 2),
        fmt("text_for_number", nullptr, "(A){%u}", "x"), fmt("number_for_text", nullptr, "(A){%s}", 3),
        fmt("star_width", nullptr, "(A){%*d}", 3, 4), fmt("dangling", nullptr, "(A){%", 1)));

}  // namespace
