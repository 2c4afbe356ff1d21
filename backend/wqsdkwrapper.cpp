// wqsdkwrapper
