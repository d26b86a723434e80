/*
 * Stores the searchable pieces of one file and converts their vectors between 32-bit floats and
 * 2-byte half-precision values. replace_segments runs inside one store transaction: it optionally
 * deletes the old contents, inserts each segment with its narrowed vector, adds the full-text row
 * under the same id, and last updates the file's own row. Narrowing and widening process eight
 * values at a time with F16C instructions when the processor has them, and otherwise go value by
 * value through the software routines, which use the same byte layout.
 */
#include "core/store/segments.h"

#include <immintrin.h>

#include <cstring>

#include "base/clock.h"
#include "base/emit.h"
#include "base/utf8.h"
#include "core/store/file_table.h"
#include "core/store/text_rows.h"
#include "core/text/text.h"

namespace quenzo {

namespace {

// Parameters are bound by position, so the column order here must match the execute call in
// replace_segments.
constexpr const char* kInsertSegment =
    "INSERT INTO segments(file, kind, modality, loc, loc_end, excerpt, late, vec)\n"
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kUpdateFile =
    "UPDATE files SET state = ?, progress = ?, info = ?, error = NULL, indexed_at = ?,\n"
    "hash = coalesce(?, hash) WHERE id = ?";

// Anything besides Unicode white space (ill-formed bytes count as content).
bool has_content(std::string_view text) {
  // The loop has no step of its own: it relies on next_code_point moving pos forward.
  for (std::size_t pos = 0; pos < text.size();)
    if (!is_white_space(next_code_point(text, pos))) return true;
  return false;
}

std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float float_of(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// AVX is tested as well as F16C because the block loops load and store 256-bit registers.
bool detect_hardware() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
}

__attribute__((target("avx,f16c"))) void narrow_hardware(const float* in, std::size_t n,
                                                         std::uint8_t* out) {
  // Eight floats become 16 bytes per round, and the rest go singly: 11 values make one block and
  // three single conversions. The unaligned load and store put no alignment demand on either
  // buffer.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), h);
  }
  for (; i < n; ++i) {
    std::uint16_t h = _cvtss_sh(in[i], _MM_FROUND_TO_NEAREST_INT);
    out[2 * i] = static_cast<std::uint8_t>(h & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>(h >> 8);
  }
}

__attribute__((target("avx,f16c"))) void widen_hardware(const std::uint8_t* in, std::size_t n,
                                                        float* out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
  }
  for (; i < n; ++i) out[i] = _cvtsh_ss(static_cast<std::uint16_t>(in[2 * i] | in[2 * i + 1] << 8));
}

}  // namespace

// The list leaves out name, which is the fallback. A new kind must be added here too, or its
// stored word reads back as name.
SegmentKind segment_kind_code(std::string_view word) {
  for (SegmentKind k : {SegmentKind::image, SegmentKind::ocr, SegmentKind::page, SegmentKind::chunk,
                        SegmentKind::sound, SegmentKind::frame})
    if (segment_kind_name(k) == word) return k;
  return SegmentKind::name;
}

// ---- half precision ----

std::uint16_t half_from_float_software(float value) {
  std::uint32_t x = bits_of(value);
  std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000);
  std::uint32_t mag = x & 0x7FFFFFFF;
  // The forced quiet bit keeps a NaN from turning into infinity: 0x7F800001 has no payload bits
  // left after the shift and would otherwise give 0x7C00.
  if (mag > 0x7F800000)  // NaN: stays quiet, keeping its top payload bits
    return sign | 0x7E00 | static_cast<std::uint16_t>((mag >> 13) & 0x3FF);
  if (mag >= 0x477FF000) return sign | 0x7C00;  // 65520 and above (and inf)
  if (mag >= 0x38800000) {                      // normal: 2^-14 and above
    // The exponent bias goes from 127 to 15, hence 112: 1.0 is 0x3F800000, and 127 - 112 = 15
    // gives 0x3C00. Rounding up may carry into the exponent, which is still right: 0x3FFFFFFF,
    // just below 2, goes from 0x3FFF to 0x4000, exactly 2.
    std::uint32_t h = ((mag >> 23) - 112) << 10 | ((mag >> 13) & 0x3FF);
    std::uint32_t rest = mag & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1))) ++h;  // ties to even
    return sign | static_cast<std::uint16_t>(h);
  }
  if (mag < 0x33000000) return sign;  // below half the smallest subnormal
  // Subnormal: the 24-bit significand shifted to units of 2^-24.
  std::uint32_t exp = mag >> 23;
  std::uint32_t sig = (mag & 0x7FFFFF) | 0x800000;
  // exp is 102 to 112 here, so shift is 24 down to 14 and stays below the word's width. For 2^-24,
  // exp is 103 and shift 23, giving h = 1. Rounding 0x3FF up gives 0x400, the smallest normal
  // half.
  std::uint32_t shift = 126 - exp;
  std::uint32_t h = sig >> shift;
  std::uint32_t rest = sig & ((1u << shift) - 1);
  std::uint32_t halfway = 1u << (shift - 1);
  if (rest > halfway || (rest == halfway && (h & 1))) ++h;
  return sign | static_cast<std::uint16_t>(h);
}

float float_from_half_software(std::uint16_t half) {
  std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000) << 16;
  std::uint32_t exp = (half >> 10) & 0x1F;
  std::uint32_t man = half & 0x3FF;
  if (exp == 0x1F)  // infinity, or NaN made quiet as the F16C instruction does
    return float_of(sign | 0x7F800000 | (man ? 0x400000 | man << 13 : 0));
  if (exp != 0) return float_of(sign | (exp + 112) << 23 | man << 13);
  if (man == 0) return float_of(sign);
  // Subnormal half: normalise the significand into a normal float.
  std::uint32_t e = 113;
  // Ends because man is not zero here. For man = 1 it shifts ten times, so e falls from 113 to
  // 103, the float exponent of 2^-24.
  while (!(man & 0x400)) {
    man <<= 1;
    --e;
  }
  return float_of(sign | e << 23 | (man & 0x3FF) << 13);
}

bool half_hardware_available() {
  // Tested once, at the first call; initialising a local static is thread-safe.
  static const bool available = detect_hardware();
  return available;
}

__attribute__((target("f16c"))) std::uint16_t half_from_float_hardware(float value) {
  return _cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT);
}

__attribute__((target("f16c"))) float float_from_half_hardware(std::uint16_t half) {
  return _cvtsh_ss(half);
}

std::vector<std::uint8_t> half_vector(std::span<const float> values) {
  std::vector<std::uint8_t> out(values.size() * 2);
  if (half_hardware_available()) {
    narrow_hardware(values.data(), values.size(), out.data());
    return out;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint16_t h = half_from_float_software(values[i]);
    out[2 * i] = static_cast<std::uint8_t>(h & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>(h >> 8);
  }
  return out;
}

// Works on the narrowed bytes, so it also catches finite floats too large for a half: 65520
// becomes 0x7C00 and fails, while 65504 is 0x7BFF and passes.
bool finite_half_vector(std::span<const std::uint8_t> bytes) {
  bool finite = true;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    finite &= (bytes[i + 1] & 0x7C) != 0x7C;  // all exponent bits: infinity or not a number
  return finite;
}

std::vector<float> vector_from_half(std::span<const std::uint8_t> bytes) {
  std::size_t n = bytes.size() / 2;
  std::vector<float> out(n);
  if (half_hardware_available()) {
    widen_hardware(bytes.data(), n, out.data());
    return out;
  }
  for (std::size_t i = 0; i < n; ++i)
    out[i] =
        float_from_half_software(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
  return out;
}

// ---- replace_segments ----

Status replace_segments(Store& store, std::int64_t file_id, std::string_view name_text,
                        const std::vector<Segment>& segments, const nlohmann::json& info,
                        FileState state, std::int64_t progress,
                        std::optional<std::string_view> hash, bool replace) {
  // An error returned from the body makes the transaction roll back, so the early returns also
  // undo the deletion and any segments already inserted.
  return store.transaction([&]() -> Status {
    if (replace)
      if (Status s = delete_file_contents(store, file_id); !s) return s;
    Result<Statement> insert_segment = store.prepare(kInsertSegment);
    if (!insert_segment) return insert_segment.error();
    Result<FullTextWriter> insert_text = FullTextWriter::prepare(store);
    if (!insert_text) return insert_text.error();

    std::optional<std::string> folded_name;  // folded once, for name segments
    for (const Segment& seg : segments) {
      std::optional<std::vector<std::uint8_t>> blob;
      if (seg.vec) blob = half_vector(*seg.vec);
      // A vector that is not all numbers would poison every search's
      // statistics; the segment is kept, without it.
      if (blob && !finite_half_vector(*blob)) blob.reset();
      if (Status s = insert_segment->execute(file_id, segment_kind_name(seg.kind),
                                             modality_name(seg.modality), seg.loc, seg.loc_end,
                                             seg.excerpt, seg.late, blob);
          !s)
        return s;
      // Read before the full-text insert, which could change the connection's last row id. The id
      // ties the two rows together.
      std::int64_t id = store.last_insert_rowid();

      bool is_name = seg.kind == SegmentKind::name;
      if (is_name && !folded_name) folded_name = fold_text(name_text);
      std::string_view name_column = is_name ? std::string_view(*folded_name) : "";
      Status s;
      // A segment without visible text gets a full-text row only if it is a name segment, which
      // then carries name_text as its original.
      if (seg.text && has_content(*seg.text))
        s = insert_text->add(id, name_column, fold_text(*seg.text), *seg.text);
      else if (is_name)
        s = insert_text->add(id, name_column, "", name_text);
      if (!s) return s;
    }

    return store.run(kUpdateFile, file_state_name(state), progress, json_line(info), unix_now(), hash, file_id);
  });
}

}  // namespace quenzo
