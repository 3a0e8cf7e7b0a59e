// Draws the About box's two pictures and writes them as uncompressed 8-bit
// palettized BMP files: grid.bmp (64 x 48, chart paper, tiled behind the
// box) and scope.bmp (128 x 96, a small oscilloscope). Plain C++ so that it
// needs nothing but a compiler; the build uses the files it wrote, which are
// kept with the sources.
//
//   make_pictures OUTPUT_FOLDER

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator<(const Rgb& o) const { return r != o.r ? r < o.r : g != o.g ? g < o.g : b < o.b; }
};

class Picture {
public:
    Picture(int w, int h, Rgb fill) : w_(w), h_(h), px_(std::size_t(w) * h, fill) {}
    int Width() const { return w_; }
    int Height() const { return h_; }
    const Rgb& At(int x, int y) const { return px_[std::size_t(y) * w_ + x]; }
    void Set(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < w_ && y < h_)
            px_[std::size_t(y) * w_ + x] = c;
    }
    // Right and bottom edges exclusive.
    void Fill(int left, int top, int right, int bottom, Rgb c) {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                Set(x, y, c);
    }
    void Disc(int cx, int cy, int radius, Rgb c) {
        for (int y = cy - radius; y <= cy + radius; ++y)
            for (int x = cx - radius; x <= cx + radius; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                    Set(x, y, c);
    }
    // A raised box: light top and left edges, dark bottom and right ones.
    void Raised(int left, int top, int right, int bottom, Rgb face, Rgb light, Rgb dark) {
        Fill(left, top, right, bottom, face);
        Fill(left, top, right, top + 1, light);
        Fill(left, top, left + 1, bottom, light);
        Fill(left, bottom - 1, right, bottom, dark);
        Fill(right - 1, top, right, bottom, dark);
    }

private:
    int w_, h_;
    std::vector<Rgb> px_;
};

// Chart paper: a cream sheet with dotted minor lines every 8 pixels and solid
// major lines on the tile's top and left edges, so the tiles join into one
// graticule of 8 x 6 divisions per tile.
Picture ChartPaper() {
    const Rgb paper{246, 242, 228}, minor{196, 224, 200}, major{142, 196, 156}, tick{110, 170, 128};
    Picture p(64, 48, paper);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            if (x == 0 || y == 0)
                p.Set(x, y, major);
            else if ((x % 8 == 0 && y % 2 == 0) || (y % 8 == 0 && x % 2 == 0))
                p.Set(x, y, minor);
        }
    // Small ticks across the major lines at every division.
    for (int x = 8; x < 64; x += 8) {
        p.Set(x, 1, tick);
        p.Set(x, 47, tick);
    }
    for (int y = 8; y < 48; y += 8) {
        p.Set(1, y, tick);
        p.Set(63, y, tick);
    }
    return p;
}

// A small oscilloscope: a grey case, a green screen with its graticule and a
// sine trace, two knobs and a lamp on the right, push buttons below.
Picture Scope() {
    const Rgb body{104, 110, 120}, bodyLight{170, 176, 186}, bodyDark{52, 56, 64};
    const Rgb bezel{20, 22, 24}, screen{10, 44, 26}, grid{34, 92, 54}, axis{58, 136, 78};
    const Rgb glow{64, 168, 92}, trace{150, 255, 170};
    const Rgb knob{44, 46, 52}, knobRim{130, 134, 142}, mark{236, 236, 236};
    const Rgb button{204, 206, 212}, buttonLight{246, 246, 250}, buttonDark{96, 98, 106};
    const Rgb lampOn{255, 70, 50}, lampRim{120, 20, 16}, power{90, 230, 90};

    Picture p(128, 96, body);
    p.Raised(0, 0, 128, 96, body, bodyLight, bodyDark);
    p.Raised(1, 1, 127, 95, body, bodyLight, bodyDark);

    // Screen: 10 x 8 divisions of 8 pixels, inside a black bezel.
    const int left = 8, top = 8, right = left + 80, bottom = top + 64;
    p.Fill(left - 3, top - 3, right + 4, bottom + 4, bezel);
    p.Fill(left, top, right + 1, bottom + 1, screen);
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const bool onLine = (x - left) % 8 == 0 || (y - top) % 8 == 0;
            const bool dotted =
                ((x - left) % 8 == 0 && (y - top) % 2 == 0) || ((y - top) % 8 == 0 && (x - left) % 2 == 0);
            if (onLine && dotted)
                p.Set(x, y, grid);
        }
    const int cx = left + 40, cy = top + 32;
    for (int x = left; x <= right; ++x)
        if ((x - left) % 2 == 0)
            p.Set(x, cy, axis);
    for (int y = top; y <= bottom; ++y)
        if ((y - top) % 2 == 0)
            p.Set(cx, y, axis);
    for (int x = left; x <= right; x += 2) {
        p.Set(x, cy - 1, axis);
        p.Set(x, cy + 1, axis);
    }
    for (int y = top; y <= bottom; y += 2) {
        p.Set(cx - 1, y, axis);
        p.Set(cx + 1, y, axis);
    }

    // Trace: one and a half periods of a sine, drawn with a soft glow and no
    // gaps between neighbouring columns.
    auto traceY = [&](int x) {
        const double pi = 3.14159265358979323846;
        return cy - int(std::lround(22.0 * std::sin(2.0 * pi * (x - left) / 53.0)));
    };
    for (int pass = 0; pass < 2; ++pass)
        for (int x = left + 1; x < right; ++x) {
            const int y0 = traceY(x - 1), y1 = traceY(x);
            const int lo = std::min(y0, y1), hi = std::max(y0, y1);
            for (int y = lo; y <= hi; ++y) {
                if (pass == 0) {
                    p.Set(x, y - 1, glow);
                    p.Set(x, y + 1, glow);
                    p.Set(x - 1, y, glow);
                } else {
                    p.Set(x, y, trace);
                }
            }
        }

    // Knobs with their pointer marks and the alarm lamp.
    for (int k = 0; k < 2; ++k) {
        const int kx = 105, ky = 20 + k * 28;
        p.Disc(kx, ky, 8, knobRim);
        p.Disc(kx, ky, 6, knob);
        for (int i = 1; i <= 5; ++i)
            p.Set(kx - (k == 0 ? i / 2 : -i / 2), ky - i, mark);
    }
    p.Disc(105, 76, 4, lampRim);
    p.Disc(105, 76, 3, lampOn);

    // Push buttons and the power lamp under the screen.
    for (int b = 0; b < 4; ++b)
        p.Raised(10 + b * 15, 82, 21 + b * 15, 89, button, buttonLight, buttonDark);
    p.Disc(78, 85, 2, power);
    return p;
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// BITMAPFILEHEADER, BITMAPINFOHEADER (BI_RGB, 8 bits), a 256-entry palette
// and the rows from the bottom up, each padded to 4 bytes.
bool WriteBmp(const Picture& p, const std::string& path) {
    std::map<Rgb, int> index;
    std::vector<Rgb> palette;
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
            if (index.emplace(p.At(x, y), int(palette.size())).second)
                palette.push_back(p.At(x, y));
    if (palette.size() > 256) {
        std::fprintf(stderr, "%s: more than 256 colours\n", path.c_str());
        return false;
    }
    palette.resize(256, Rgb{0, 0, 0});

    const std::uint32_t row = (std::uint32_t(p.Width()) + 3) & ~3u;
    const std::uint32_t bits = row * std::uint32_t(p.Height());
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + bits);
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, 40);
    Put32(out, std::uint32_t(p.Width()));
    Put32(out, std::uint32_t(p.Height()));
    Put16(out, 1);    // planes
    Put16(out, 8);    // bits per pixel
    Put32(out, 0);    // BI_RGB
    Put32(out, bits); // image size
    Put32(out, 3780); // 96 pixels per inch
    Put32(out, 3780);
    Put32(out, 256); // colours used
    Put32(out, 0);   // all important
    for (const Rgb& c : palette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    for (int y = p.Height() - 1; y >= 0; --y) {
        for (int x = 0; x < p.Width(); ++x)
            out.push_back(std::uint8_t(index.at(p.At(x, y))));
        for (std::uint32_t pad = std::uint32_t(p.Width()); pad < row; ++pad)
            out.push_back(0);
    }

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = WriteBmp(ChartPaper(), dir + "/grid.bmp") && WriteBmp(Scope(), dir + "/scope.bmp");
    return ok ? 0 : 1;
}
