// The public image hosts: label, code. The one list of them; C++ code reads it through
// HostCatalogue, scripts parse these lines. Codes go to the relay byte for byte, mixed case
// included.
QUORBEL_HOST("阿里", "ali")
QUORBEL_HOST("搜狗", "SouGou")
QUORBEL_HOST("小米", "xiaomi")
QUORBEL_HOST("百度", "BaiDu")
QUORBEL_HOST("苏宁", "SuNing")
QUORBEL_HOST("网易", "Neteasy")
QUORBEL_HOST("头条", "toutiao")
QUORBEL_HOST("牛图", "niupic")
