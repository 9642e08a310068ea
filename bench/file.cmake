# The file benchmarks build their archives with the packer's writer.
target_link_libraries(bench_file PRIVATE tvapack_writer)
