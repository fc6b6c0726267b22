// Writes a C++ source that holds every file of a folder as an embedded asset.
//
// Usage: embed_assets DIST_DIR OUTPUT.cc
// The output defines ledgerfoil::frontend::embeddedAssets(). Files are listed in path order, so the
// same folder always gives the same source (and ccache hits).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string contentType(const fs::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Every byte as an octal escape: no escape can run into the next character, and the compiler
// reads a string literal much faster than a list of numbers.
void writeLiteral(std::ostream& out, const std::string& bytes) {
  constexpr size_t kPerLine = 40;
  if (bytes.empty()) {
    out << "    \"\"\n";
    return;
  }
  char buf[8];
  for (size_t i = 0; i < bytes.size(); i += kPerLine) {
    out << "    \"";
    for (size_t j = i; j < std::min(bytes.size(), i + kPerLine); ++j) {
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(bytes[j]));
      out << buf;
    }
    out << "\"\n";
  }
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets DIST_DIR OUTPUT.cc\n";
    return 2;
  }
  const fs::path dist = argv[1];
  std::error_code ec;
  if (!fs::is_regular_file(dist / "index.html", ec)) {
    std::cerr << "embed_assets: " << dist.string() << " has no index.html; was the front-end built?\n";
    return 1;
  }

  std::map<std::string, fs::path> files;  // URL path -> file
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    files.emplace("/" + fs::relative(it->path(), dist).generic_string(), it->path());
  }
  if (ec) {
    std::cerr << "embed_assets: read " << dist.string() << ": " << ec.message() << "\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated from the front-end build; do not edit.\n"
         "#include \"pos/frontend/embedded_assets.h\"\n\n"
         "namespace ledgerfoil::frontend {\nnamespace {\n\n";
  size_t index = 0;
  for (const auto& [urlPath, file] : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::cerr << "embed_assets: read " << file.string() << "\n";
      return 1;
    }
    out << "// " << urlPath << "\nconstexpr char kFile" << index << "[] =\n";
    writeLiteral(out, bytes);
    out << ";\n\n";
    ++index;
  }
  out << "}  // namespace\n\n"
         "const std::vector<shell::Asset>& embeddedAssets() {\n"
         "  static const std::vector<shell::Asset> assets = {\n";
  index = 0;
  for (const auto& [urlPath, file] : files) {
    out << "      {" << quoted(urlPath) << ", " << quoted(contentType(file)) << ", {kFile" << index << ", sizeof kFile"
        << index << " - 1}},\n";
    ++index;
  }
  out << "  };\n  return assets;\n}\n\n}  // namespace ledgerfoil::frontend\n";

  const fs::path output = argv[2];
  std::ofstream o(output, std::ios::binary | std::ios::trunc);
  o << out.str();
  o.close();
  if (!o) {
    std::cerr << "embed_assets: write " << output.string() << "\n";
    return 1;
  }
  return 0;
}
