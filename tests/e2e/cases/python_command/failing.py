print("checking")
raise ArithmeticError("the script fails")
