#pragma once
// OpenGL ES objects a render context keeps between renders: programs by
// their source, textures pooled by size and format, framebuffers, colour-cube
// textures. Internal to the render context; every call needs its EGL context
// current.
#include <GLES3/gl3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/image/Kernel.h"

namespace hv::image::gl {

struct Texture {
    GLuint id = 0;
    int width = 0;
    int height = 0;
    GLenum internalFormat = 0;
};

struct Program {
    GLuint id = 0;
    std::unordered_map<std::string, GLint> locations;
    GLint location(const std::string& name);
};

class Resources {
public:
    ~Resources();
    // Frees every object; the context must be current.
    void destroy();

    // A program for the fragment source, linked once and kept; nothing (with
    // `error` set) when it does not compile or link.
    Program* program(const std::string& fragmentSource, std::string& error);

    // A 2D texture of that size and format, linear filtering, clamped edges;
    // back to the pool with recycle().
    Texture acquireTexture(int width, int height, GLenum internalFormat);
    void recycle(const Texture& texture);

    // A framebuffer object for drawing into textures.
    GLuint acquireFramebuffer();
    void recycleFramebuffer(GLuint framebuffer);

    // A 3D texture with the cube's entries, made once per cube.
    GLuint cubeTexture(const std::shared_ptr<const CubeData>& cube);

    GLuint vertexArray();

    // A sampler object: linear filtering, transparent outside the texture.
    GLuint borderSampler();

private:
    GLuint mVertexShader = 0;
    GLuint mVertexArray = 0;
    GLuint mBorderSampler = 0;
    std::unordered_map<std::string, std::unique_ptr<Program>> mPrograms;
    std::map<std::tuple<int, int, GLenum>, std::vector<Texture>> mFreeTextures;
    std::vector<GLuint> mAllTextures;
    std::vector<GLuint> mFreeFramebuffers;
    std::vector<GLuint> mAllFramebuffers;
    struct Cube {
        std::shared_ptr<const CubeData> data;
        GLuint texture = 0;
    };
    std::vector<Cube> mCubes;
};

}  // namespace hv::image::gl
