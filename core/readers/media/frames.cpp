/*
 * Runs ffmpeg as a child process that writes PPM pictures to a pipe, and parses them from a byte
 * source. The stream form leaves the child running and takes one picture per read_ppm_frame call,
 * while the single-frame form starts, reads and stops a child in one call. Both share the parser,
 * which must consume exactly one picture so that the next call starts at the next header.
 * frame_signature works apart from this, on a finished picture.
 */
#include "core/readers/media/frames.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quenzo {
namespace {

// At 3 bytes a pixel this bounds one picture to 192,000,000 bytes.
constexpr std::uint64_t kMaxFramePixels = 64000000;
// A header may claim far more pixels than the output holds; growing the
// buffer in steps keeps a short output from costing the whole claim.
constexpr std::size_t kPixelStep = 16 * 1024 * 1024;

bool is_space(std::uint8_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// A source may give fewer bytes than asked, as pipes do, so this loops until n have arrived. An
// end before that is an error, even when some bytes were already stored.
Status read_exact(const ByteSource& source, std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    auto got = source(out + done, n - done);
    if (!got) return got.error();
    if (*got == 0) return Error("unexpected end of output");
    done += *got;
  }
  return {};
}

// White space before the token is skipped; the byte that ends it is consumed.
Result<std::string> read_token(const ByteSource& source) {
  std::string token;
  std::uint8_t c = 0;
  for (;;) {
    if (auto s = read_exact(source, &c, 1); !s) return s.error();
    if (!is_space(c)) break;
  }
  for (;;) {
    token.push_back(static_cast<char>(c));
    if (auto s = read_exact(source, &c, 1); !s) return s.error();
    // Exactly one byte after the token is consumed. After the maximum value that byte is the
    // separator, and the next is already pixel data, which may itself look like white space.
    if (is_space(c)) return token;
  }
}

Result<std::uint64_t> read_number(const ByteSource& source) {
  auto token = read_token(source);
  if (!token) return token.error();
  std::string_view digits(*token);
  // std::from_chars takes no plus sign, so one is removed here; a lone "+" is left and fails as an
  // invalid digit.
  if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (r.ec == std::errc::result_out_of_range)
    return Error("number too large to fit in target type");
  // The pointer test refuses trailing characters: "12a" parses as 12 but stops before the "a".
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
    return Error("invalid digit found in string");
  return value;
}

std::vector<std::string> ffmpeg_head(const std::string& ffmpeg) {
  // With -nostdin the child doesn't read this process's standard input.
  return {ffmpeg, "-v", "error", "-nostdin"};
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  for (auto& a : more) to.push_back(std::move(a));
}

// 8-bit RGB whatever the source: a 10-bit video would otherwise come out as
// 16-bit PPM samples.
void append_ppm_output(std::vector<std::string>& argv) {
  append(argv, {"-pix_fmt", "rgb24", "-f", "image2pipe", "-c:v", "ppm", "-"});
}

}  // namespace

Result<FrameStream> grab_frames(const std::string& path, double start,
                                const ToolTimeLimit& time_limit) {
  auto file = open_media_file(path);
  if (!file) return file.error();
  auto frames = grab_frames(*file, start, time_limit);
  if (!frames) return frames.error();
  // The stream takes the file over because the child reads from it for as long as frames are
  // wanted.
  frames->input = std::move(*file);
  return frames;
}

Result<FrameStream> grab_frames(const CheckedFile& file, double start,
                                const ToolTimeLimit& time_limit) {
  auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return Error("FFmpeg isn't installed");
  std::vector<std::string> argv = ffmpeg_head(*ffmpeg);
  if (start > 0) append(argv, {"-ss", seconds_arg(start)});
  append(argv, media_input_args(file));
  // The rate of 1/3 must agree with the 3.0 in FrameStream::next_second, or the reported times
  // drift from the pictures. A 1920 x 1080 video comes out as 448 x 252.
  append(argv, {"-an", "-sn", "-dn", "-vf",
                "fps=1/3,scale=448:448:force_original_aspect_ratio=decrease:"
                "force_divisible_by=2"});
  append_ppm_output(argv);
  // Success here means only that the child started. A file ffmpeg can't decode shows up later, as
  // a failure of the first read_ppm_frame.
  auto child = ChildProcess::start(argv);
  if (!child) return Error("can't run ffmpeg").because(child.error());
  FrameStream frames;
  frames.child = std::move(*child);
  frames.start = start;
  frames.time_limit = time_limit;
  return frames;
}

// A failure may leave the source in the middle of a picture, so reading can't resume from it.
Result<Picture> read_ppm_frame(const ByteSource& source) {
  auto magic = read_token(source);
  if (!magic) return magic.error();
  if (*magic != "P6") return Error("not a PPM frame");
  auto width = read_number(source);
  if (!width) return width.error();
  auto height = read_number(source);
  if (!height) return height.error();
  auto max_value = read_number(source);
  if (!max_value) return max_value.error();
  // Anything but 255 has a different sample layout (two bytes above 255).
  if (*max_value != 255) return Error("not an 8-bit PPM frame");
  // Zero is tested before the division, and dividing avoids a product that could overflow. 8000 x
  // 8000 passes; with 8001 x 8000 the limit is 64000000 / 8000 = 8000, so it is refused.
  if (*width == 0 || *height == 0 || *width > kMaxFramePixels / *height)
    return Error("an impossible frame size");

  Picture picture;
  picture.width = static_cast<std::size_t>(*width);
  picture.height = static_cast<std::size_t>(*height);
  std::size_t total = picture.width * picture.height * 3;
  std::size_t done = 0;
  while (done < total) {
    std::size_t step = std::min(total - done, kPixelStep);
    // The resize may move the buffer, so the write pointer is taken afterwards, in each step. A
    // 448 x 448 picture needs one step, 8000 x 8000 needs twelve.
    picture.rgb.resize(done + step);
    if (auto s = read_exact(source, picture.rgb.data() + done, step); !s) return s.error();
    done += step;
  }
  return picture;
}

Result<Picture> read_ppm_frame(FrameStream& frames) {
  // One deadline covers the header and all pixels of this picture; the next call gets a new one.
  Deadline deadline = tool_deadline(frames.time_limit);
  ByteSource source = [&](std::uint8_t* out, std::size_t n) {
    return frames.child.read_some(out, n, deadline);
  };
  auto picture = read_ppm_frame(source);
  // A failed read leaves the count alone, so next_second() still names the frame that was not
  // obtained.
  if (picture) ++frames.count;
  return picture;
}

Result<Picture> grab_frame(const std::string& path, double second, std::uint32_t side,
                           const ToolTimeLimit& time_limit) {
  auto file = open_media_file(path);
  if (!file) return file.error();
  return grab_frame(*file, second, side, time_limit);
}

Result<Picture> grab_frame(const CheckedFile& file, double second, std::uint32_t side,
                           const ToolTimeLimit& time_limit) {
  auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return Error("FFmpeg isn't installed");
  std::vector<std::string> argv = ffmpeg_head(*ffmpeg);
  append(argv, {"-ss", seconds_arg(second > 0 ? second : 0)});
  append(argv, media_input_args(file));
  std::string box = std::to_string(side);
  append(argv, {"-an", "-frames:v", "1", "-vf",
                "scale=" + box + ":" + box +
                    ":force_original_aspect_ratio=decrease:force_divisible_by=2"});
  append_ppm_output(argv);
  auto child = ChildProcess::start(argv);
  if (!child) return Error("can't run ffmpeg").because(child.error());
  Deadline deadline = tool_deadline(time_limit);
  ByteSource source = [&](std::uint8_t* out, std::size_t n) {
    return child->read_some(out, n, deadline);
  };
  auto picture = read_ppm_frame(source);
  // The child is stopped whether or not the read succeeded; the picture holds its own pixels by
  // then.
  child->stop();
  return picture;
}

FrameSignature frame_signature(const Picture& picture) {
  FrameSignature signature{};
  const std::size_t w = picture.width, h = picture.height;
  // A buffer shorter than its stated size also gives the all-zero signature, which keeps the loops
  // below inside the data.
  if (w == 0 || h == 0 || picture.rgb.size() < w * h * 3) return signature;
  auto span = [](std::size_t size, std::size_t k, std::size_t& from, std::size_t& to) {
    from = size * k / 16;
    // Each cell spans at least one pixel. For size 100 the first cells are 0-6 and 6-12 (end
    // excluded); for size 4, cells 4 to 7 all cover pixel 1.
    to = std::min(std::max(size * (k + 1) / 16, from + 1), size);
  };
  for (std::size_t i = 0; i < 16; ++i) {
    std::size_t y0, y1;
    span(h, i, y0, y1);
    for (std::size_t j = 0; j < 16; ++j) {
      std::size_t x0, x1;
      span(w, j, x0, x1);
      std::uint64_t sum = 0, samples = 0;
      // Every second row and column is enough for a mean and reads about a quarter of the pixels.
      for (std::size_t y = y0; y < y1; y += 2) {
        const std::uint8_t* row = picture.rgb.data() + y * w * 3;
        for (std::size_t x = x0; x < x1; x += 2) {
          const std::uint8_t* p = row + x * 3;
          // The weights add up to 1000, so white gives 255 and pure red 76.
          sum += (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
          ++samples;
        }
      }
      signature[i * 16 + j] = static_cast<std::uint8_t>(samples ? sum / samples : 0);
    }
  }
  return signature;
}

}  // namespace quenzo
