/*
 * Creates OpenGL ES objects on first use and keeps them for reuse: linked programs by fragment
 * source, textures by size and format, framebuffers, colour-cube textures, one sampler and one
 * vertex array. Textures and framebuffers are lent out and come back through the recycle calls,
 * while the other objects stay owned by the cache. The calls that reach GL need the context
 * current, and destroy() must run while it still is.
 */
#include "platform/image/GlResources.h"

#include <algorithm>

#include <GLES2/gl2ext.h>

#include "platform/foundation/PlatformLog.h"

namespace hv::image::gl {

namespace {

// One quad, as a four-vertex strip, from the rectangle in hv_quad (clip space).
const char* kVertexSource = R"(#version 300 es
uniform vec4 hv_quad;
void main() {
    int i = gl_VertexID;
    gl_Position = vec4((i & 1) != 0 ? hv_quad.z : hv_quad.x, (i & 2) != 0 ? hv_quad.w : hv_quad.y, 0.0, 1.0);
}
)";

// The caller owns the returned shader. On failure the result is 0 and the driver's log is put in
// error.
GLuint compile(GLenum type, const std::string& source, std::string& error) {
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // The reported length counts the terminating zero and may be 0 when there is no log, so
        // the buffer gets at least one byte.
        std::string log(size_t(std::max(length, 1)), '\0');
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        error = "shader does not compile: " + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

GLint Program::location(const std::string& name) {
    auto it = locations.find(name);
    if (it != locations.end()) return it->second;
    const GLint loc = glGetUniformLocation(id, name.c_str());
    // A name the program does not use is cached too, as -1, which glUniform calls silently ignore.
    locations.emplace(name, loc);
    return loc;
}

// Does not call destroy(), so the GL objects have to be released beforehand.
Resources::~Resources() = default;

// Deletes lent-out textures and framebuffers as well, so names still held by callers become
// invalid. Handles are zeroed and lists emptied, which makes a second call harmless and lets later
// requests create objects afresh.
void Resources::destroy() {
    for (auto& [source, program] : mPrograms) glDeleteProgram(program->id);
    mPrograms.clear();
    if (mVertexShader) glDeleteShader(mVertexShader);
    mVertexShader = 0;
    if (!mAllTextures.empty()) glDeleteTextures(GLsizei(mAllTextures.size()), mAllTextures.data());
    mAllTextures.clear();
    mFreeTextures.clear();
    for (const Cube& cube : mCubes) glDeleteTextures(1, &cube.texture);
    mCubes.clear();
    if (!mAllFramebuffers.empty()) glDeleteFramebuffers(GLsizei(mAllFramebuffers.size()), mAllFramebuffers.data());
    mAllFramebuffers.clear();
    mFreeFramebuffers.clear();
    if (mVertexArray) glDeleteVertexArrays(1, &mVertexArray);
    mVertexArray = 0;
    if (mBorderSampler) glDeleteSamplers(1, &mBorderSampler);
    mBorderSampler = 0;
}

// The full source text is the key, so sources differing by one space give two programs. The
// returned pointer belongs to the cache and is valid until destroy(). Failures are not remembered:
// the same bad source is compiled again on the next request.
Program* Resources::program(const std::string& fragmentSource, std::string& error) {
    auto it = mPrograms.find(fragmentSource);
    if (it != mPrograms.end()) return it->second.get();
    if (!mVertexShader) {
        mVertexShader = compile(GL_VERTEX_SHADER, kVertexSource, error);
        if (!mVertexShader) return nullptr;
    }
    GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource, error);
    if (!fragment) return nullptr;
    GLuint id = glCreateProgram();
    glAttachShader(id, mVertexShader);
    glAttachShader(id, fragment);
    glLinkProgram(id);
    // While attached, the shader is only marked for deletion; it goes away with the program, on
    // the failure path below as well.
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length);
        std::string log(size_t(std::max(length, 1)), '\0');
        glGetProgramInfoLog(id, length, nullptr, log.data());
        error = "program does not link: " + log;
        glDeleteProgram(id);
        return nullptr;
    }
    auto program = std::make_unique<Program>();
    program->id = id;
    Program* raw = program.get();
    mPrograms.emplace(fragmentSource, std::move(program));
    return raw;
}

// Reuse needs an exact match of width, height and format, because glTexStorage2D fixes them for
// the life of the texture. A reused texture still holds its previous pixels, and only a newly made
// one is left bound to GL_TEXTURE_2D.
Texture Resources::acquireTexture(int width, int height, GLenum internalFormat) {
    auto& free = mFreeTextures[{width, height, internalFormat}];
    if (!free.empty()) {
        Texture t = free.back();
        free.pop_back();
        return t;
    }
    Texture t{0, width, height, internalFormat};
    glGenTextures(1, &t.id);
    glBindTexture(GL_TEXTURE_2D, t.id);
    glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, width, height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    mAllTextures.push_back(t.id);
    return t;
}

// Return a texture once per acquire: a second return would queue the same name twice and hand it
// to two users.
void Resources::recycle(const Texture& texture) {
    if (texture.id) mFreeTextures[{texture.width, texture.height, texture.internalFormat}].push_back(texture);
}

// A reused framebuffer keeps its earlier attachments, so attach the new target before drawing.
GLuint Resources::acquireFramebuffer() {
    if (!mFreeFramebuffers.empty()) {
        GLuint fb = mFreeFramebuffers.back();
        mFreeFramebuffers.pop_back();
        return fb;
    }
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    mAllFramebuffers.push_back(fb);
    return fb;
}

void Resources::recycleFramebuffer(GLuint framebuffer) { mFreeFramebuffers.push_back(framebuffer); }

GLuint Resources::cubeTexture(const std::shared_ptr<const CubeData>& cube) {
    // Cubes match by pointer, not by content. The entry shares ownership of the data, so its
    // address cannot be taken over by another cube while cached.
    for (const Cube& c : mCubes) {
        if (c.data == cube) return c.texture;
    }
    // Cubes are few (one per look in use); drop the oldest beyond a handful.
    if (mCubes.size() >= 16) {
        // A hit does not reorder the list, so the first uploaded goes first even if used recently:
        // the 17th cube evicts the 1st. A name returned earlier may therefore be deleted by a
        // later call.
        glDeleteTextures(1, &mCubes.front().texture);
        mCubes.erase(mCubes.begin());
    }
    const int n = cube->dimension;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_3D, id);
    glTexStorage3D(GL_TEXTURE_3D, 1, GL_RGBA16F, n, n, n);
    // Unpack settings are context-wide and an earlier upload may have changed them; the values are
    // read as tightly packed rows, four floats per entry, so n = 2 reads 32 floats.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT, cube->values.data());
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    mCubes.push_back({cube, id});
    return id;
}

// A sampler bound to a texture unit overrides the texture's own settings, so pooled textures can
// stay clamped to the edge while reads through this one fade to transparent black outside the
// picture.
GLuint Resources::borderSampler() {
    if (!mBorderSampler) {
        glGenSamplers(1, &mBorderSampler);
        glSamplerParameteri(mBorderSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glSamplerParameteri(mBorderSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(mBorderSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER_EXT);
        glSamplerParameteri(mBorderSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER_EXT);
        const GLfloat clear[4] = {0, 0, 0, 0};
        glSamplerParameterfv(mBorderSampler, GL_TEXTURE_BORDER_COLOR_EXT, clear);
    }
    return mBorderSampler;
}

// Nothing is attached to it here, since the vertex shader builds the quad's corners from
// gl_VertexID and needs no vertex buffers.
GLuint Resources::vertexArray() {
    if (!mVertexArray) glGenVertexArrays(1, &mVertexArray);
    return mVertexArray;
}

}  // namespace hv::image::gl
