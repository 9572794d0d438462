/*
 * Turns kernel source text into objects that a renderer can paste into a draw, and records their
 * use as image nodes. Either kernelWithString creates a blank kernel and runs the shared parser,
 * which extracts the parameters and rewrites the entry function; the object is handed out only if
 * that succeeds. Applying a kernel checks the arguments against the parsed parameters and builds a
 * node holding kernel, arguments and inputs, without computing any pixels. The serial counter is
 * the state that all kernels share.
 */
#include "platform/image/Kernel.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <regex>

#include "platform/foundation/PlatformLog.h"
#include "platform/image/ImageNode.h"

namespace hv::image {

namespace {

// Starts at 1, so a serial of 0 means that no entry function was parsed. It is atomic so that
// kernels built on different threads still get different numbers.
std::atomic<uint64_t> gNextSerial{1};

// The casts to unsigned char matter because isspace is undefined for negative char values, which
// non-ASCII bytes can be. A string of blanks gives the empty string.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Writes `out` only on a match, so callers must check the result before reading it.
bool paramType(const std::string& word, KernelParamType& out) {
    static const std::pair<const char*, KernelParamType> kTypes[] = {
        {"sample_t", KernelParamType::Sample}, {"sampler2D", KernelParamType::Sampler},
        {"float", KernelParamType::Float},     {"int", KernelParamType::Int},
        {"vec2", KernelParamType::Vec2},       {"vec3", KernelParamType::Vec3},
        {"vec4", KernelParamType::Vec4},       {"sampler3D", KernelParamType::Cube},
    };
    for (const auto& [name, type] : kTypes) {
        if (word == name) {
            out = type;
            return true;
        }
    }
    return false;
}

// A GLSL name; other parameter names could not be declared, and would change
// the patterns the sampler helpers are rewritten with.
bool isIdentifier(const std::string& word) {
    if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0]))) return false;
    // This also refuses array parameters: `float w[4]` splits into `float` and `w[4]`, and the
    // bracket fails here.
    return std::all_of(word.begin(), word.end(), [](unsigned char ch) { return std::isalnum(ch) || ch == '_'; });
}

}  // namespace

// Expects a fresh kernel, since parameters are appended to mParams. Members are filled in along
// the way, so after a false return the object is half built and must be dropped, as both factories
// do.
bool Kernel::parse(const std::string& source, bool color, std::string& error) {
    // The parameter list runs to the first closing parenthesis and may span lines. The first match
    // in the source becomes the entry.
    static const std::regex kEntry(R"(\bkernel\s+vec4\s+([A-Za-z_][A-Za-z0-9_]*)\s*\(([^)]*)\))");
    std::smatch match;
    if (!std::regex_search(source, match, kEntry)) {
        error = "no entry function of the form `kernel vec4 name(...)`";
        return false;
    }
    mName = match[1].str();
    mColor = color;
    // The number is taken before the parameters are checked, so a rejected kernel leaves a gap.
    // Only uniqueness counts, not an unbroken sequence.
    mSerial = gNextSerial++;
    // With the serial in its name, an entry such as `tint` becomes `hvk7_tint`, and two kernels
    // that both call their entry `tint` can share one draw.
    mEntryName = "hvk" + std::to_string(mSerial) + "_" + mName;

    const std::string list = trim(match[2].str());
    std::string rewritten;
    size_t start = 0;
    // Using `<=` lets the empty piece after a trailing comma be examined: for `float a,` the
    // second round sees an empty declaration and reports an error. An empty list skips the loop,
    // so a kernel may have no parameters.
    while (!list.empty() && start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string decl = trim(list.substr(start, comma - start));
        start = comma + 1;
        // "[highp] type name"
        std::vector<std::string> words;
        std::string word;
        // The added space flushes the last word, which would otherwise still be in `word` when the
        // loop ends.
        for (char ch : decl + " ") {
            if (std::isspace(static_cast<unsigned char>(ch))) {
                if (!word.empty()) words.push_back(word), word.clear();
            } else {
                word += ch;
            }
        }
        // The precision word is dropped just for the type check. Parameters other than sampler2D
        // are copied from `decl` below and so keep it in the rewritten signature.
        if (words.size() >= 3 && (words[0] == "highp" || words[0] == "mediump" || words[0] == "lowp")) {
            words.erase(words.begin());
        }
        KernelParamType type;
        // `type` has no value until paramType succeeds; the order of this test keeps it from being
        // read before then.
        if (words.size() != 2 || !paramType(words[0], type)) {
            error = "parameter `" + decl + "` of " + mName + " has no usable type";
            return false;
        }
        if (!isIdentifier(words[1])) {
            error = "parameter `" + decl + "` of " + mName + " has no usable name";
            return false;
        }
        if (color && type == KernelParamType::Sampler) {
            error = "colour kernel " + mName + " cannot take a sampler2D";
            return false;
        }
        if (!color && type == KernelParamType::Sample) {
            error = "general kernel " + mName + " reads images through sampler2D, not sample_t";
            return false;
        }
        mParams.push_back({type, words[1]});
        if (!rewritten.empty()) rewritten += ", ";
        if (type == KernelParamType::Sampler) {
            // Each sampler travels with the working-space rectangle its texture
            // covers and the extent of its image.
            rewritten += "sampler2D " + words[1] + ", vec4 " + words[1] + "_hvrect, vec4 " + words[1] + "_hvextent";
        } else {
            rewritten += decl;
        }
        if (comma == list.size()) break;
    }

    // Replaces only the matched header, leaving the helpers before it and the function body after
    // it in place. With serial 7, `kernel vec4 tint(sample_t s)` becomes `vec4 hvk7_tint(sample_t
    // s)`.
    mBody = source.substr(0, size_t(match.position(0))) + "vec4 " + mEntryName + "(" + rewritten + ")" +
            source.substr(size_t(match.position(0) + match.length(0)));
    // The GLSL ES preprocessor cannot paste tokens, so the sampler helpers are
    // spelled out here with each sampler's hidden companions.
    for (const KernelParam& p : mParams) {
        if (p.type != KernelParamType::Sampler) continue;
        const std::string& n = p.name;
        // For a sampler `src`, `hv_sample(src, p)` becomes `hv_sampleRect(src, src_hvrect, p)`.
        // The comma in the pattern stops `src` from matching `src2`. The name can go into the
        // pattern unescaped because isIdentifier allows only letters, digits and underscores.
        mBody = std::regex_replace(mBody, std::regex("\\bhv_sample\\s*\\(\\s*" + n + "\\s*,"),
                                   "hv_sampleRect(" + n + ", " + n + "_hvrect,");
        mBody = std::regex_replace(mBody, std::regex("\\bhv_samplerRect\\s*\\(\\s*" + n + "\\s*\\)"), n + "_hvrect");
        mBody =
            std::regex_replace(mBody, std::regex("\\bhv_samplerExtent\\s*\\(\\s*" + n + "\\s*\\)"), n + "_hvextent");
    }
    return true;
}

// The kernel has to be owned by a shared_ptr, because applyWithExtent calls shared_from_this.
// `error` is written only on failure, so text already in it survives a success.
std::shared_ptr<ColorKernel> ColorKernel::kernelWithString(const std::string& source, std::string* error) {
    auto kernel = std::shared_ptr<ColorKernel>(new ColorKernel());
    std::string why;
    if (!kernel->parse(source, true, why)) {
        platformLog("image: colour kernel not built: %s", why.c_str());
        if (error) *error = why;
        return nullptr;
    }
    return kernel;
}

std::shared_ptr<GeneralKernel> GeneralKernel::kernelWithString(const std::string& source, std::string* error) {
    auto kernel = std::shared_ptr<GeneralKernel>(new GeneralKernel());
    std::string why;
    if (!kernel->parse(source, false, why)) {
        platformLog("image: general kernel not built: %s", why.c_str());
        if (error) *error = why;
        return nullptr;
    }
    return kernel;
}

namespace {

// Scalars accept either int or double, but a vector must have exactly the declared number of
// components: four values do not fit a vec3. A null cube is refused here, so a node does not end
// up holding one.
bool argumentFits(KernelParamType type, const KernelValue& arg) {
    const auto& v = arg.value;
    switch (type) {
    case KernelParamType::Sample:
    case KernelParamType::Sampler:
        return std::holds_alternative<Image>(v);
    case KernelParamType::Float:
        return std::holds_alternative<double>(v) || std::holds_alternative<int>(v);
    case KernelParamType::Int:
        return std::holds_alternative<int>(v) || std::holds_alternative<double>(v);
    case KernelParamType::Vec2:
        return std::holds_alternative<Vector>(v) && std::get<Vector>(v).count == 2;
    case KernelParamType::Vec3:
        return std::holds_alternative<Vector>(v) && std::get<Vector>(v).count == 3;
    case KernelParamType::Vec4:
        return std::holds_alternative<Vector>(v) && std::get<Vector>(v).count == 4;
    case KernelParamType::Cube:
        return std::holds_alternative<std::shared_ptr<const CubeData>>(v) &&
               std::get<std::shared_ptr<const CubeData>>(v) != nullptr;
    }
    return false;
}

Image applyKernel(std::shared_ptr<const Kernel> kernel, const Rect& extent, RegionOfInterest roi,
                  const std::vector<KernelValue>& arguments) {
    const auto& params = kernel->params();
    if (arguments.size() != params.size()) {
        platformLog("image: kernel %s takes %zu arguments, given %zu", kernel->name().c_str(), params.size(),
                    arguments.size());
        return Image();
    }
    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::Kernel;
    node->extent = extent;
    // Inputs are gathered in parameter order and count images only. For parameters (float,
    // sampler2D, float, sampler2D) the images at 1 and 3 become inputs 0 and 1, the indices a
    // RegionOfInterest is called with.
    for (size_t i = 0; i < params.size(); ++i) {
        if (!argumentFits(params[i].type, arguments[i])) {
            platformLog("image: argument %zu (%s) of kernel %s has the wrong type", i, params[i].name.c_str(),
                        kernel->name().c_str());
            return Image();
        }
        if (const Image* input = std::get_if<Image>(&arguments[i].value)) node->inputs.push_back(*input);
    }
    // Tested after the arguments, so a wrong argument is logged even when there is nothing to
    // draw.
    if (extent.isEmpty()) return Image();
    // Moved only now because the log messages above still use `kernel`. The node then shares
    // ownership, so the image keeps its kernel alive.
    node->kernel = std::move(kernel);
    node->arguments = arguments;
    node->roi = std::move(roi);
    return Image(std::move(node));
}

}  // namespace

Image ColorKernel::applyWithExtent(const Rect& extent, const std::vector<KernelValue>& arguments) const {
    // No region function is needed, since a colour kernel reads just the pixel under the output
    // pixel.
    return applyKernel(shared_from_this(), extent, nullptr, arguments);
}

Image GeneralKernel::applyWithExtent(const Rect& extent, RegionOfInterest roi,
                                     const std::vector<KernelValue>& arguments) const {
    // Without a region function, each input is taken to be read only inside the destination
    // itself. A kernel that samples up to 5 units away has to pass one that grows the rectangle by
    // 5 on every side.
    if (!roi) roi = [](int, const Rect& r) { return r; };
    return applyKernel(shared_from_this(), extent, std::move(roi), arguments);
}

}  // namespace hv::image
