// The shared object-format code, in both byte orders: framing limits, the cursor's bounds,
// entry decoders and expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "objfile/decode.h"
#include "objfile/reader.h"
#include "tools/mkobj.h"

using namespace objfile;

namespace {

// Builds bodies with a known layout, decodes them and compares the fields, repeating the
// order-dependent tests for the entries of kOrders so that a hard-coded order shows up. Byte
// order, cursor and framing are tested first, then the entry and expression decoders that rest on
// them. The tests share only the constant kOrders and the header() helper, so they can run in any
// sequence.
struct NamedOrder {
  const char* name;
  ByteOrder order;
};
// The mixed order is neither of the usual two, so code that merely chooses between little and big
// fails on it: 0x11223344 is stored as 33 44 11 22.
const NamedOrder kOrders[] = {{"little", ByteOrder::little()},
                              {"big", ByteOrder::big()},
                              {"mixed", ByteOrder{{1, 0, 3, 2}, {1, 0}}}};

TEST(ByteOrder, ReadsWhatWasWrittenAndPlacesBytesByPosition) {
  for (const auto& o : kOrders) {
    SCOPED_TRACE(o.name);
    std::uint8_t d[4];
    put_u32(d, 0x11223344, o.order);
    EXPECT_EQ(get_u32(d, o.order), 0x11223344u);
    EXPECT_EQ(d[o.order.o32[0]], 0x44);  // o32[0] holds the lowest byte
    EXPECT_EQ(d[o.order.o32[3]], 0x11);
    put_u16(d, 0xA1B2, o.order);
    EXPECT_EQ(get_u16(d, o.order), 0xA1B2);
    EXPECT_EQ(d[o.order.low16()], 0xB2);
  }
  const std::uint8_t be[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(get_u32(be, ByteOrder::big()), 0x12345678u);
  EXPECT_EQ(get_u32(be, ByteOrder::little()), 0x78563412u);
}

TEST(ByteOrder, OutOfRangePositionsStayInsideTheField) {
  // Orders straight from a damaged IDENT record: positions wrap within the field.
  ByteOrder bad{{4, 5, 6, 255}, {2, 9}};
  const std::uint8_t d[4] = {1, 2, 3, 4};
  // The positions are masked with 3: 4, 5, 6 and 255 become 0, 1, 2 and 3, which is plain
  // little-endian. For the 16-bit field the mask is 1, so 2 and 9 become 0 and 1.
  EXPECT_EQ(get_u32(d, bad), 0x04030201u);
  EXPECT_EQ(get_u16(d, bad), 0x0201);
}

TEST(Body, FailureSticksAndNothingIsReadPastTheEnd) {
  const std::vector<std::uint8_t> bytes{0x01, 0x02, 0x03, 'a', 'b'};
  Body b(bytes, ByteOrder::little());
  EXPECT_EQ(b.u16(), 0x0201);
  EXPECT_EQ(b.u32(), 0u);  // only 3 bytes left
  EXPECT_FALSE(b.ok());
  // Three bytes were still unread, but the failed u32() moved the cursor to the end. That is what
  // lets a loop on more() stop after a failure.
  EXPECT_FALSE(b.more());
  EXPECT_EQ(b.u8(), 0);
  EXPECT_EQ(b.cstr(), "");

  Body s(bytes, ByteOrder::little());
  s.skip(3);
  EXPECT_EQ(s.cstr(), "ab");  // no NUL: what is there, and the cursor fails
  EXPECT_FALSE(s.ok());

  // The second string is empty but has its own NUL, so it is a valid read. Only ok() tells it from
  // the empty string that a failed cursor gives.
  const std::vector<std::uint8_t> two{'x', 0, 0};
  Body t(two, ByteOrder::little());
  EXPECT_EQ(t.cstr(), "x");
  EXPECT_EQ(t.cstr(), "");
  EXPECT_TRUE(t.ok());
  EXPECT_FALSE(t.more());
}

// Builds the three header bytes by hand, low length byte first whatever the module's byte order:
// header(0x8000, SYM) gives 00 80 04.
std::vector<std::uint8_t> header(unsigned length, unsigned type) {
  return {static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(type)};
}

TEST(ReadRecord, FramingLimitsPerReader) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> head;
    std::size_t body_bytes;
    Limits limits;
    Read expect;
  };
  // Each reader brings its own highest type and longest body, so one header can pass for one
  // reader and fail for another: type 23 is refused with a maximum of 22 and accepted with 23. The
  // cases sit on both sides of each limit.
  const Limits dump{22, kMaxBody}, symtrim{18, kMaxBody}, librarian{23, kMaxBodyLibrarian};
  const Case cases[] = {
      {"empty input", {}, 0, dump, Read::end_of_input},
      {"partial header", {5, 0}, 0, dump, Read::end_of_input},
      {"empty END", header(0, END), 0, dump, Read::ok},
      {"type 0", header(0, 0), 0, dump, Read::bad_type},
      {"type above range", header(0, 23), 0, dump, Read::bad_type},
      {"type 23 for the librarian", header(0, 23), 0, librarian, Read::ok},
      {"type 19 for symtrim", header(0, 19), 0, symtrim, Read::bad_type},
      {"512 bytes", header(512, TEXT), 512, dump, Read::ok},
      {"513 bytes", header(513, TEXT), 513, dump, Read::too_long},
      {"509 for the librarian", header(509, TEXT), 509, librarian, Read::ok},
      {"510 for the librarian", header(510, TEXT), 510, librarian, Read::too_long},
      {"length 8000h", header(0x8000, SYM), 0, dump, Read::too_long},
      {"type checked before length", header(0xFFFF, 0), 0, dump, Read::bad_type},
      {"body cut short", header(10, SYM), 9, dump, Read::truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> file = c.head;
    file.insert(file.end(), c.body_bytes, 0xAB);
    // Input keeps only a view of the bytes, so file has to stay alive and unchanged while records
    // are read from it.
    Input in{std::span<const std::uint8_t>(file)};
    Record rec;
    EXPECT_EQ(read_record(in, rec, c.limits), c.expect);
    if (c.expect == Read::ok) {
      EXPECT_EQ(rec.body().size(), c.body_bytes);
    }
    // Only the three header bytes may be consumed when a check fails, which shows that the body
    // was left unread.
    if (c.expect == Read::bad_type || c.expect == Read::too_long) {
      EXPECT_EQ(in.offset(), 3u);
    }
  }
}

TEST(ReadRecord, LengthStaysLittleEndianInABigEndianModuleAndFilesAreRead) {
  mkobj::Writer w;
  // The first six bytes declare the orders {3, 2, 1, 0} and {1, 0}, which is big-endian.
  w.record(IDENT, w.body().u8(3).u8(2).u8(1).u8(0).u8(1).u8(0).str("m"));
  w.record(TEXT, w.body().u32(0x01020304).str("t").u8(0xEE));
  w.record(END, w.body());
  // Two stray bytes are less than a header. The last read below therefore answers end_of_input,
  // and header_read of 2 is what tells it from a clean end.
  w.raw(std::vector<std::uint8_t>{0xFF, 0xFF});
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(w.bytes().data(), 1, w.bytes().size(), f);
  std::rewind(f);
  Input in(f);
  Record rec;
  ASSERT_EQ(read_record(in, rec, Limits{}), Read::ok);
  Ident id = decode_ident(rec.body());
  EXPECT_EQ(id.order, ByteOrder::big());
  ASSERT_EQ(read_record(in, rec, Limits{}), Read::ok);
  // Four address bytes, "t" with its NUL and one data byte. Had the length been read in the
  // module's order, it would be 0x0700 and the record too long.
  EXPECT_EQ(rec.length, 7u);
  EXPECT_EQ(rec.body()[0], 0x01);  // most significant first
  TextHeader t = decode_text(rec.body(), id.order);
  EXPECT_EQ(t.address, 0x01020304u);
  ASSERT_EQ(read_record(in, rec, Limits{}), Read::ok);
  EXPECT_EQ(rec.type, END);
  EXPECT_EQ(read_record(in, rec, Limits{}), Read::end_of_input);
  EXPECT_EQ(rec.header_read, 2u);
  std::fclose(f);
}

TEST(ReadRecord, ReadAheadGivesTheSameRecords) {
  mkobj::Writer w;
  // The fill counts rise in steps of 13 from 0 to 494, and i = 39 gives 507 % 507 = 0. With six
  // bytes of address and name the longest body is 500, within the limit of 512, while the whole
  // file outgrows the largest read-ahead buffer.
  for (int i = 0; i < 40; ++i) w.record(TEXT, w.body().u32(i).str("t").fill(i * 13 % 512 < 5 ? 0 : i * 13 % 507, 0x5A));
  w.record(TEXT, w.body(), 100);  // truncated
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(w.bytes().data(), 1, w.bytes().size(), f);
  // A buffer of 1 is refilled for every byte, 5 makes headers and bodies straddle refills, and
  // 4096 holds many records at once.
  for (std::size_t ahead_size : {std::size_t(1), std::size_t(5), std::size_t(4096)}) {
    SCOPED_TRACE(ahead_size);
    std::rewind(f);
    std::vector<std::uint8_t> ahead(ahead_size);
    Input in(f, ahead);
    Input mem{std::span<const std::uint8_t>(w.bytes())};
    Record a, b;
    for (;;) {
      const Read ra = read_record(in, a, Limits{}), rb = read_record(mem, b, Limits{});
      // Compared before the loop can end, so both inputs must also agree on the status that stops
      // them.
      ASSERT_EQ(ra, rb);
      if (ra != Read::ok) break;
      ASSERT_TRUE(std::equal(a.body().begin(), a.body().end(), b.body().begin(), b.body().end()));
    }
    // The offset counts bytes handed out, not bytes buffered, so it must come out the same for
    // every buffer size.
    EXPECT_EQ(in.offset(), w.bytes().size());
  }
  std::fclose(f);
}

TEST(Ident, VersionBytesOnlyWhenTwoFollowTheName) {
  struct Case {
    std::vector<std::uint8_t> tail;
    bool has;
  };
  const Case cases[] = {{{}, false}, {{3}, false}, {{3, 5}, true}, {{3, 5, 9}, true}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> body{0, 1, 2, 3, 0, 1, 'z', '8', '0', 0};
    body.insert(body.end(), c.tail.begin(), c.tail.end());
    Ident id = decode_ident(body);
    EXPECT_EQ(id.machine, "z80");
    EXPECT_EQ(id.has_version, c.has) << c.tail.size();
    if (c.has) {
      // One number checks both bytes and their order: 3 and 5 give 35, swapped they would give 53.
      EXPECT_EQ(id.major * 10 + id.minor, 35);
    }
  }
  EXPECT_EQ(decode_ident(std::vector<std::uint8_t>{3, 2}).machine, "");  // short body: no fault
}

TEST(Text, DataLengthAndShortBodies) {
  for (const auto& o : kOrders) {
    SCOPED_TRACE(o.name);
    mkobj::BodyBuilder b(o.order);
    b.u32(0xFFFFFF00).str("code");
    TextHeader empty = decode_text(b.data(), o.order);
    EXPECT_TRUE(empty.ok);  // exactly 5 + strlen: no data bytes
    EXPECT_TRUE(empty.data.empty());
    EXPECT_EQ(empty.address, 0xFFFFFF00u);
    b.u8(1).u8(2);
    EXPECT_EQ(decode_text(b.data(), o.order).data.size(), 2u);
    auto shorter = b.data();
    // Eight bytes are the address and the four letters of "code".
    shorter.resize(8);  // the psect name has no room for its NUL
    EXPECT_FALSE(decode_text(shorter, o.order).ok);
  }
}

TEST(Entries, ListRecordsInEveryOrder) {
  for (const auto& o : kOrders) {
    SCOPED_TRACE(o.name);
    mkobj::BodyBuilder sym(o.order);
    sym.u32(0xFFFFFFFE).u16(0x0016).str("").str("ext").u32(7).u16(0x0010).str("text").str("_main");
    Body b(sym.data(), o.order);
    SymEntry s1 = read_sym(b);
    EXPECT_EQ(s1.value, 0xFFFFFFFEu);
    EXPECT_EQ(s1.flags, 0x16);
    // The flags follow the four value bytes. The second entry starts at 11 (4 + 2 + 1 + 4), so its
    // flags_pos is 15.
    EXPECT_EQ(s1.flags_pos, 4u);
    EXPECT_EQ(s1.name, "ext");
    SymEntry s2 = read_sym(b);
    EXPECT_EQ(s2.psect, "text");
    EXPECT_EQ(s2.name, "_main");
    // Adding low16() to flags_pos must find the flags' low byte in the stored body, whichever
    // order is in use.
    EXPECT_EQ(sym.data()[s2.flags_pos + o.order.low16()], 0x10);
    EXPECT_TRUE(b.ok());
    EXPECT_FALSE(b.more());

    mkobj::BodyBuilder xs(o.order);
    xs.u32(0x1234).u16(0x10).u16(0xF000).str("").str("x");
    Body bx(xs.data(), o.order);
    XsymEntry x = read_xsym(bx);
    EXPECT_EQ(x.segment, 0xF000);
    EXPECT_EQ(x.value, 0x1234u);
    EXPECT_EQ(x.name, "x");

    mkobj::BodyBuilder seg(o.order);
    // The 0xFFFF fills the two bytes that read_segment passes over; if they were not skipped, they
    // would show up in extra.
    seg.u32(0x100).u32(0x8000).u16(0x42).u16(0xFFFF).u32(0xDEAD).str("seg");
    Body bs(seg.data(), o.order);
    SegmentEntry sg = read_segment(bs);
    EXPECT_EQ(sg.size, 0x100u);
    EXPECT_EQ(sg.base, 0x8000u);
    EXPECT_EQ(sg.selector, 0x42);
    EXPECT_EQ(sg.extra, 0xDEADu);
    EXPECT_EQ(sg.name, "seg");

    mkobj::BodyBuilder da(o.order);
    da.u8(2).u32(0xABCD).u32(16);
    Body bd(da.data(), o.order);
    DabsEntry d = read_dabs(bd);
    EXPECT_EQ(d.space, 2);
    EXPECT_EQ(d.address, 0xABCDu);
    EXPECT_EQ(d.size, 16u);

    mkobj::BodyBuilder fi(o.order);
    // 300 does not fit in one byte, so value16 has to come from a full 16-bit read. FNINDARG has
    // no known layout: its "junk" and the FNCALL after it stay unread.
    fi.u8(FNINDIR).str("f").u16(300).u8(FNSIZE).str("g").u32(4).u32(9).u8(FNINDARG).str("junk").u8(FNCALL);
    Body bf(fi.data(), o.order);
    FninfoEntry f1 = read_fninfo(bf);
    EXPECT_EQ(f1.value16, 300);
    FninfoEntry f2 = read_fninfo(bf);
    EXPECT_EQ(f2.size1, 4u);
    EXPECT_EQ(f2.size2, 9u);
    EXPECT_FALSE(read_fninfo(bf).decodable);
  }
}

TEST(Entries, TruncatedEntryFailsWithoutReadingOutside) {
  // A SYM entry whose name runs to the end of the body.
  std::vector<std::uint8_t> body{0, 0, 0, 0, 0x10, 0, 0, 'm', 'a', 'i', 'n'};
  Body b(body, ByteOrder::little());
  SymEntry s = read_sym(b);
  // The name looks complete although its NUL is missing, so a caller that skips ok() would take
  // the entry for a good one.
  EXPECT_EQ(s.name, "main");
  EXPECT_FALSE(b.ok());
  EXPECT_FALSE(b.more());
}

TEST(Xpsect, OptionalStringsStartInsideTheBody) {
  for (const auto& o : kOrders) {
    SCOPED_TRACE(o.name);
    mkobj::BodyBuilder b(o.order);
    // The 0 between delta 2 and type 3 is read and dropped by the decoder; taking the type one
    // byte early would give 0.
    b.u32(0x400).u16(2).u16(0x80).u8(1).u8(2).u8(0).u8(3).str("data");
    XpsectInfo x = decode_xpsect(b.data(), o.order);
    EXPECT_EQ(x.size, 0x400u);
    EXPECT_EQ(x.sel, 0x80);
    EXPECT_EQ(x.type, 3);
    EXPECT_EQ(x.name, "data");
    EXPECT_FALSE(x.has_class);
    // Each further str() lengthens the same body by one string, so the presence flags turn on one
    // after the other, class before with.
    b.str("RAM");
    x = decode_xpsect(b.data(), o.order);
    EXPECT_TRUE(x.has_class);
    EXPECT_EQ(x.cls, "RAM");
    EXPECT_FALSE(x.has_with);
    b.str("bss");
    EXPECT_EQ(decode_xpsect(b.data(), o.order).with, "bss");
  }
}

TEST(Expr, ItemsTerminatorsAndTheNextField) {
  for (const auto& o : kOrders) {
    SCOPED_TRACE(o.name);
    mkobj::BodyBuilder b(o.order);
    // 0x32 is kind 3, width 2, so an expression follows instead of a target name. The next entry's
    // 0x12 is kind 1 and carries a name.
    b.u16(0x12).u8(0x32).u8(EX_SYM).str("x").u8(EX_VAL).u32(0x1234).u8(EX_ADD).u8(EX_END);
    b.u16(0x14).u8(0x12).str("next");
    Body body(b.data(), o.order);
    RelocEntry r = read_reloc_head(body);
    EXPECT_TRUE(r.has_expression());
    EXPECT_EQ(r.width(), 2u);
    std::vector<ExprItem> items;
    EXPECT_EQ(decode_expr(body, [&](const ExprItem& it) { items.push_back(it); }), ExprEnd::terminator);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "x");
    EXPECT_EQ(items[1].value, 0x1234u);
    EXPECT_EQ(items[2].code, EX_ADD);
    RelocEntry n = read_reloc_head(body);  // the next entry starts after the terminator
    EXPECT_EQ(n.offset, 0x14);
    EXPECT_EQ(n.target, "next");
    EXPECT_TRUE(body.ok());
  }
  struct Case {
    std::vector<std::uint8_t> bytes;
    ExprEnd end;
    std::size_t items, pos;
  };
  // The 0xAA bytes must stay unread: pos ends at 4 after the terminator and at 7 after EX_GE,
  // which counts as an item while EX_END does not. The cut-off EX_VAL is still delivered, with
  // value 0, before the loop sees the end. Codes 99 and 98 have no tail, so each takes one byte.
  const Case cases[] = {
      {{EX_KEY, 'k', 0, EX_END, 0xAA}, ExprEnd::terminator, 1, 4},
      {{EX_SYM, 'a', 0, EX_SYM, 'b', 0, EX_GE, 0xAA}, ExprEnd::ge, 3, 7},
      {{EX_VAL, 1, 2}, ExprEnd::end_of_body, 1, 3},
      {{99, 98}, ExprEnd::end_of_body, 2, 2},
      {{}, ExprEnd::end_of_body, 0, 0},
  };
  for (const auto& c : cases) {
    Body body(c.bytes, ByteOrder::little());
    std::size_t n = 0;
    EXPECT_EQ(decode_expr(body, [&](const ExprItem&) { ++n; }), c.end);
    EXPECT_EQ(n, c.items);
    EXPECT_EQ(body.pos(), c.pos);
  }
}

}  // namespace
