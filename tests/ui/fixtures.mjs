// Files the page tests show: small PNG pictures drawn here, and a video and
// a recording made with ffmpeg's generated sources.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { deflateSync } from "node:zlib";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buffer) {
  let c = 0xffffffff;
  for (const b of buffer) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A width x height RGB picture: a diagonal blend of two colours with a sun.
export function png(width, height, from = [240, 190, 90], to = [60, 100, 200]) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const t = (x / width + y / height) / 2;
      const sun = (x - width * 0.7) ** 2 + (y - height * 0.3) ** 2 < (Math.min(width, height) * 0.12) ** 2;
      for (let c = 0; c < 3; c++) row[1 + x * 3 + c] = sun ? 255 : Math.round(from[c] * (1 - t) + to[c] * t);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

let media = null;
// A 90 s WebM video and a 90 s WAV recording, made once per run.
export function mediaFiles() {
  if (media) return media;
  const dir = mkdtempSync(path.join(tmpdir(), "quenzo-ui-"));
  const video = path.join(dir, "clip.webm");
  const sound = path.join(dir, "talk.wav");
  const ffmpeg = process.env.QUENZO_FFMPEG ?? "ffmpeg";
  execFileSync(ffmpeg, ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=5:duration=90", "-c:v", "libvpx", "-b:v", "60k", "-g", "5", video]);
  execFileSync(ffmpeg, ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=90:sample_rate=8000", sound]);
  media = { video: readFileSync(video), sound: readFileSync(sound) };
  return media;
}

// A collection of real size: n hits with long names and folders whose
// modification times spread over two years (one month apart, oldest last),
// so the timeline has 24 month bars and the grid more cards than fit.
export function realSizes(hit, n = 84, over = {}) {
  const folders = ["Holidays/2024 Lisbon and Porto with the whole family", "Work/Quarterly reports and the receipts that go with them", "Phone backup/DCIM/Camera"];
  return Array.from({ length: n }, (_, i) => {
    const when = new Date(2024, 11 - (i % 24), 10, 12).getTime() / 1000;
    const path = `/home/ana/Pictures/${folders[i % 3]}/IMG_2024${String(i).padStart(4, "0")} the view from the castle at sunset.jpg`;
    return hit(i + 1, { path, modified: when, ...over });
  });
}
